#include "row_model.h"

#include <algorithm>
#include <utility>

#include <QFileInfo>
#include <QTimer>

#include "theme.h"

using vesmar::resource_record;

namespace {

QString number(std::uint64_t n) { return QString::number(n); }

QString utf8(const std::string& text) { return QString::fromStdString(text); }

QString status_text(const resource_record& record) {
    if (record.chance) {
        return record.type == "audio" ? QStringLiteral("לא נראה כצליל") : QStringLiteral("לא נראה כתמונה");
    }
    return record.path.empty() ? QStringLiteral("לא חולץ") : utf8(record.status);
}

// Said after a slot's size when nothing read placed its end: the default length is a guess.
QString estimated_end_text(const resource_record& record) {
    return record.end_estimated ? QStringLiteral(" (סוף משוער)") : QString();
}

QString file_name(const std::filesystem::path& image) { return QFileInfo(QFile::decodeName(image.c_str())).fileName(); }

QString state_text(image_state state) {
    switch (state) {
    case image_state::scanning:
        return QStringLiteral(" | סורק…");
    case image_state::cancelled:
        return QStringLiteral(" | בוטל");
    case image_state::failed:
        return QStringLiteral(" | נכשל");
    case image_state::done:
        break;
    }
    return {};
}

}  // namespace

QString row_text(const resource_record& record) {
    return QStringLiteral("מיקום: ") + number(record.offset) + QStringLiteral(" | סוג: ") + utf8(record.ext).toUpper() +
           QStringLiteral(" | גודל: ") + number(record.size) + estimated_end_text(record) +
           QStringLiteral(" | סטטוס: ") + status_text(record);
}

QString selection_text(const resource_record& record) {
    QString text = QStringLiteral("נבחר: ") + utf8(record.ext) + QStringLiteral(" (מיקום ") + number(record.offset) + ")";
    if (!record.image.empty()) {
        text += QStringLiteral(" בקובץ ") + file_name(record.image);
    }
    return text;
}

QColor row_text_colour(const resource_record& record) {
    return record.status == vesmar::status_valid && !record.chance ? theme::white : theme::orange;
}

QString heading_text(const image_heading& heading) {
    // Worded as the rows are, so it reads right to left as they do.
    QString text = QStringLiteral("קובץ: ") + QFileInfo(heading.path).fileName() + QStringLiteral(" | גודל: ") +
                   number(heading.size) + QStringLiteral(" | ממצאים: ") + number(heading.finds);
    if (heading.shown != heading.finds) {
        text += QStringLiteral(" (מוצגים: ") + number(heading.shown) + QStringLiteral(")");
    }
    return text + state_text(heading.state);
}

record_list_model::~record_list_model() = default;

int record_list_model::rows_of(const image_rows& image) {
    return (image.has_heading ? 1 : 0) + (image.folded ? 0 : static_cast<int>(image.shown.size()));
}

int record_list_model::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) {
        return 0;
    }
    int rows = 0;
    for (const auto& image : images_) {
        rows += rows_of(*image);
    }
    return rows;
}

int record_list_model::first_row_of(std::size_t group) const {
    int row = 0;
    for (std::size_t g = 0; g < group; ++g) {
        row += rows_of(*images_[g]);
    }
    return row;
}

record_list_model::place record_list_model::place_of(int row) const {
    for (std::size_t g = 0; g < images_.size(); ++g) {
        image_rows& image = *images_[g];
        const int rows = rows_of(image);
        if (row < rows) {
            return {&image, g, image.has_heading ? row - 1 : row};
        }
        row -= rows;
    }
    return {};
}

QVariant record_list_model::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    if (is_heading(index.row())) {
        switch (role) {
        case Qt::DisplayRole:
            return heading_text(heading(index.row()));
        case Qt::ForegroundRole:
            return theme::text;
        default:
            return {};
        }
    }
    const resource_record& r = record(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row_text(r);
    case Qt::ForegroundRole:
        return row_text_colour(r);
    default:
        return {};
    }
}

record_list_model::image_rows& record_list_model::rows_for(std::uint64_t image_id) {
    for (const auto& image : images_) {
        if (image->image_id == image_id) {
            return *image;
        }
    }
    // Records of no loaded image: listed on their own, below what is listed already. It has no
    // rows until its records are shown.
    auto image = std::make_unique<image_rows>();
    image->image_id = image_id;
    image->has_heading = false;
    image->state = image_state::done;
    images_.push_back(std::move(image));
    return *images_.back();
}

void record_list_model::add_image(std::uint64_t image_id, const QString& path, std::uint64_t size) {
    const int row = rowCount();
    auto image = std::make_unique<image_rows>();
    image->image_id = image_id;
    image->path = path;
    image->size = size;
    beginInsertRows({}, row, row);
    images_.push_back(std::move(image));
    endInsertRows();
}

void record_list_model::set_image_state(std::uint64_t image_id, image_state state) {
    const int row = heading_row(image_id);
    if (row < 0) {
        return;
    }
    place_of(row).image->state = state;
    emit dataChanged(index(row), index(row));
}

std::vector<std::uint64_t> record_list_model::images() const {
    std::vector<std::uint64_t> ids;
    for (const auto& image : images_) {
        if (image->has_heading) {
            ids.push_back(image->image_id);
        }
    }
    return ids;
}

void record_list_model::remove_image(std::uint64_t image_id) {
    for (std::size_t g = 0; g < images_.size(); ++g) {
        if (images_[g]->image_id != image_id) {
            continue;
        }
        const int first = first_row_of(g);
        const int rows = rows_of(*images_[g]);
        if (chosen_image_ == image_id) {
            chosen_record_ = -1;
        }
        if (rows > 0) {
            beginRemoveRows({}, first, first + rows - 1);
        }
        images_.erase(images_.begin() + static_cast<std::ptrdiff_t>(g));
        if (rows > 0) {
            endRemoveRows();
        }
        return;
    }
}

void record_list_model::clear() {
    beginResetModel();
    images_.clear();
    chosen_record_ = -1;
    endResetModel();
}

void record_list_model::append(resource_record record, std::uint64_t image_id) {
    image_rows& image = rows_for(image_id);
    image.keys.push_back(key_of(record));
    image.records.push_back(std::move(record));
    if (!waiting_) {
        waiting_ = true;
        // A sorted list lays every row out again to take new ones in their places: a few times a
        // second, not every frame, while a scan pours them in.
        QTimer::singleShot(keeps_arrival_order(filter_) ? frame_ms : sorted_arrival_ms, this,
                           &record_list_model::show_arrived);
    }
}

void record_list_model::show_arrived() {
    waiting_ = false;
    if (!keeps_arrival_order(filter_)) {
        // A sorted list takes its new finds in their places: laid out again, once a frame.
        bool arrived = false;
        for (const auto& image : images_) {
            arrived = arrived || image->considered < image->records.size();
        }
        if (arrived) {
            set_filter(filter_);
        }
        return;
    }
    for (std::size_t g = 0; g < images_.size(); ++g) {
        image_rows& image = *images_[g];
        if (image.considered == image.records.size()) {
            continue;
        }
        const std::vector<std::uint32_t> arrived = filtered_rows(filter_, image.keys, image.considered);
        image.considered = image.records.size();
        if (image.has_heading) {
            const int heading = first_row_of(g);
            emit dataChanged(index(heading), index(heading));  // its count of finds
        }
        if (arrived.empty()) {
            continue;
        }
        if (image.folded) {
            image.shown.insert(image.shown.end(), arrived.begin(), arrived.end());
            continue;
        }
        const int end = first_row_of(g) + rows_of(image);
        beginInsertRows({}, end, end + static_cast<int>(arrived.size()) - 1);
        image.shown.insert(image.shown.end(), arrived.begin(), arrived.end());
        endInsertRows();
    }
}

bool record_list_model::is_heading(int row) const {
    const place p = place_of(row);
    return p.image != nullptr && p.shown < 0;
}

image_heading record_list_model::heading_of(const image_rows& image) const {
    return {image.image_id, image.path, image.size, image.considered, image.shown.size(), image.state, image.folded};
}

image_heading record_list_model::heading(int row) const {
    const place p = place_of(row);
    return p.image == nullptr ? image_heading{} : heading_of(*p.image);
}

int record_list_model::heading_row(std::uint64_t image_id) const {
    for (std::size_t g = 0; g < images_.size(); ++g) {
        if (images_[g]->image_id == image_id && images_[g]->has_heading) {
            return first_row_of(g);
        }
    }
    return -1;
}

void record_list_model::for_each_record(const std::function<void(const resource_record&)>& visit) const {
    for (const auto& image : images_) {
        for (const resource_record& record : image->records) {
            visit(record);
        }
    }
}

const resource_record& record_list_model::record(int row) const {
    const place p = place_of(row);
    return p.image->records[p.image->shown[static_cast<std::size_t>(p.shown)]];
}

void record_list_model::set_folded(int heading_row, bool folded) {
    const place p = place_of(heading_row);
    if (p.image == nullptr || p.shown >= 0 || p.image->folded == folded) {
        return;
    }
    const int finds = static_cast<int>(p.image->shown.size());
    if (finds == 0) {
        p.image->folded = folded;
    } else if (folded) {
        beginRemoveRows({}, heading_row + 1, heading_row + finds);
        p.image->folded = true;
        endRemoveRows();
    } else {
        beginInsertRows({}, heading_row + 1, heading_row + finds);
        p.image->folded = false;
        endInsertRows();
    }
    emit dataChanged(index(heading_row), index(heading_row));
}

void record_list_model::set_filter(const find_filter& filter) {
    beginResetModel();
    filter_ = filter;
    for (const auto& image : images_) {
        image->shown = filtered_rows(filter_, image->keys);
        image->considered = image->records.size();
    }
    endResetModel();
}

void record_list_model::set_chosen(int row) {
    const int before = chosen();
    if (row >= 0 && row < rowCount() && !is_heading(row)) {
        const place p = place_of(row);
        chosen_image_ = p.image->image_id;
        chosen_record_ = p.image->shown[static_cast<std::size_t>(p.shown)];
    } else {
        chosen_record_ = -1;
    }
    for (const int changed : {before, chosen()}) {
        if (changed >= 0 && changed < rowCount()) {
            emit dataChanged(index(changed), index(changed));
        }
    }
}

bool record_list_model::is_chosen(int row) const {
    const place p = place_of(row);
    return chosen_record_ >= 0 && p.image != nullptr && p.shown >= 0 && p.image->image_id == chosen_image_ &&
           p.image->shown[static_cast<std::size_t>(p.shown)] == static_cast<std::uint32_t>(chosen_record_);
}

int record_list_model::chosen() const {
    if (chosen_record_ < 0) {
        return -1;
    }
    for (std::size_t g = 0; g < images_.size(); ++g) {
        const image_rows& image = *images_[g];
        if (image.image_id != chosen_image_) {
            continue;
        }
        if (image.folded) {
            return -1;
        }
        // Where the chosen find stands now: the filter may have moved it, or hidden it.
        const auto at = std::find(image.shown.begin(), image.shown.end(), static_cast<std::uint32_t>(chosen_record_));
        if (at == image.shown.end()) {
            return -1;
        }
        return first_row_of(g) + (image.has_heading ? 1 : 0) + static_cast<int>(at - image.shown.begin());
    }
    return -1;
}
