#include "thumbnail_cache.h"

#include <QMetaObject>

#include "extracted_picture.h"

namespace {

// A failed file still costs its key and bookkeeping.
constexpr std::size_t failed_entry_bytes = 256;
// A few screenfuls of rows: what the user may still scroll back to while the rest is dropped.
constexpr std::size_t waiting_capacity = 96;

QImage read_thumbnail(const std::string& path, QSize box) {
    QImage image = vesmar::decode_extracted_picture(path, box);
    return image.isNull() ? QImage() : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

thumbnail_cache::thumbnail_cache(QSize box_size, std::size_t budget_bytes, QObject* parent)
    : QObject(parent), box_(box_size), held_(budget_bytes), waiting_(waiting_capacity) {
    // One thread: the other core belongs to the UI and the scan.
    pool_.setMaxThreadCount(1);
    vesmar::start_picture_viewer(box_);
}

thumbnail_cache::~thumbnail_cache() {
    {
        std::lock_guard lock(mutex_);
        std::string dropped;
        while (waiting_.pop(dropped)) {
        }
    }
    pool_.waitForDone();
}

QImage thumbnail_cache::thumbnail(const std::string& path, bool* failed) {
    if (const held_thumbnail* held = held_.find(path)) {
        if (failed != nullptr) {
            *failed = held->image.isNull();
        }
        return held->image;
    }
    if (failed != nullptr) {
        *failed = false;
    }
    request(path);
    return {};
}

void thumbnail_cache::request(const std::string& path) {
    if (held_.contains(path)) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (in_flight_.count(path) != 0) {
            return;
        }
        waiting_.push(path);
        if (scheduled_ >= waiting_.size()) {
            return;  // a task already started will take it
        }
        ++scheduled_;
    }
    pool_.start([this] { make_next(); });
}

void thumbnail_cache::make_next() {
    std::string path;
    {
        std::lock_guard lock(mutex_);
        --scheduled_;
        if (!waiting_.pop(path)) {
            return;  // dropped as the user scrolled on, or already made by an earlier task
        }
        in_flight_.insert(path);
    }
    QImage image = read_thumbnail(path, box_);
    QMetaObject::invokeMethod(
        this, [this, path = std::move(path), image = std::move(image)]() mutable { take(path, std::move(image)); },
        Qt::QueuedConnection);
}

void thumbnail_cache::take(const std::string& path, QImage image) {
    {
        std::lock_guard lock(mutex_);
        in_flight_.erase(path);
    }
    const std::size_t bytes = image.isNull() ? failed_entry_bytes : static_cast<std::size_t>(image.sizeInBytes()) + path.size();
    held_.insert(path, {std::move(image)}, bytes);
    emit ready(QString::fromStdString(path));
}
