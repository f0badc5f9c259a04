#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_set>

#include <QImage>
#include <QObject>
#include <QThreadPool>

#include "thumbnail_policy.h"

// Small pictures of extracted PNG files, made off the UI thread on demand, in a decoder helper
// (extracted_picture.h), and held within a budget of memory, however many rows ask.
class thumbnail_cache : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t default_budget_bytes = std::size_t{64} << 20;

    // Thumbnails fit a box of box_size, keeping the picture's aspect.
    thumbnail_cache(QSize box_size, std::size_t budget_bytes, QObject* parent);
    ~thumbnail_cache() override;

    // The thumbnail of the PNG file at path when it is ready; otherwise asks for it and gives a
    // null image. A file that cannot be read gives a null image with failed set.
    QImage thumbnail(const std::string& path, bool* failed = nullptr);
    // Asks for a thumbnail ahead of need, behind every later request.
    void request(const std::string& path);

    bool holds(const std::string& path) const { return held_.contains(path); }
    std::size_t used_bytes() const { return held_.used_bytes(); }
    std::size_t budget_bytes() const { return held_.budget_bytes(); }

signals:
    void ready(const QString& path);

private:
    struct held_thumbnail {
        QImage image;  // null when the file could not be read
    };

    void make_next();
    void take(const std::string& path, QImage image);

    QSize box_;
    lru_budget<held_thumbnail> held_;  // the UI thread's alone
    std::mutex mutex_;                 // guards waiting_, in_flight_ and scheduled_
    newest_first_queue waiting_;
    std::unordered_set<std::string> in_flight_;
    std::size_t scheduled_ = 0;        // tasks started that have not yet taken a key
    // Last, so it is the first to go: its threads finish before what they use is destroyed.
    QThreadPool pool_;
};
