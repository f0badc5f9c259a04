/*
 * Lays out a list of finds as flat rows, grouped by image and then by the path of streams each
 * find lies in. No row map is stored: row counts, first rows and the place of a row are all worked
 * out again on each call by walking the images and their parts. Records given to append wait with
 * their filter keys until show_arrived runs on a timer. In arrival order that step inserts their
 * rows at the end of each part; in a sorted list it rebuilds every part through set_filter. The
 * chosen find is kept as an image id, a part and a record position rather than a row, so chosen()
 * can find its row again after filtering or folding.
 */
#include "row_model.h"

#include <algorithm>
#include <utility>

#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include "theme.h"

using vesmar::resource_record;

namespace {

QString number(std::uint64_t n) { return QString::number(n); }

QString hex_number(std::uint64_t n) { return QStringLiteral("0x") + QString::number(n, 16).toUpper(); }

// Where a row's find lies: its offset in the image, or in hex within the streams it lies in.
// A member of a container in the image's own bytes (a resource, a lump, framed pixels) is its
// bytes there, given a header: its place is its member's.
QString location_text(const resource_record& record) {
    // A find counts as lying in the image's own bytes when it is in no stream, or in exactly one
    // stream of a view kind. Those show their image offset in decimal; any other find shows its
    // offset within the innermost stream in hex.
    const bool own_bytes = !record.nested() || (record.streams.size() == 1 && vesmar::is_view_kind(record.streams[0].kind));
    return own_bytes ? QStringLiteral("מיקום: ") + number(record.offset)
                     : QStringLiteral("בתוך הזרם: ") + hex_number(record.inner_offset);
}

// A heading's count of finds, and of those shown when the filter hides some.
QString finds_text(std::uint64_t finds, std::uint64_t shown) {
    QString text = QStringLiteral(" | ממצאים: ") + number(finds);
    // The shown count is added only when the filter hides some finds. With 10 finds and 10 shown
    // only the total appears; with 7 shown, " (מוצגים: 7)" follows it.
    if (shown != finds) {
        text += QStringLiteral(" (מוצגים: ") + number(shown) + QStringLiteral(")");
    }
    return text;
}

QString utf8(const std::string& text) { return QString::fromStdString(text); }

QString status_text(const resource_record& record) {
    // A chance find's wording replaces its status and depends on whether its type is "audio". A
    // record with no path reads as not extracted; any other record shows its own status string.
    if (record.chance) {
        return record.type == "audio" ? QStringLiteral("לא נראה כצליל") : QStringLiteral("לא נראה כתמונה");
    }
    return record.path.empty() ? QStringLiteral("לא חולץ") : utf8(record.status);
}

// Said after a slot's size when nothing read placed its end: the default length is a guess.
QString estimated_end_text(const resource_record& record) {
    return record.end_estimated ? QStringLiteral(" (סוף משוער)") : QString();
}

// Only the last component of the image's path is kept, so the selection line names the file
// without its folders.
QString file_name(const std::filesystem::path& image) { return QFileInfo(QFile::decodeName(image.c_str())).fileName(); }

// What a heading calls what its finds lie in: a stream, a program's resource, an archive's
// member, or pixels a user framed.
QString heading_word(vesmar::stream_kind innermost) {
    // The word depends only on the innermost stream's kind. Every kind not listed here falls back
    // to the plain stream word.
    switch (innermost) {
    case vesmar::stream_kind::pe:
        return QStringLiteral("משאב: ");
    case vesmar::stream_kind::ico:
        return QStringLiteral("סמל: ");
    case vesmar::stream_kind::wad:
        return QStringLiteral("רכיב: ");
    case vesmar::stream_kind::raw:
        return QStringLiteral("פיקסלים: ");
    default:
        return QStringLiteral("זרם: ");
    }
}

// A finished scan adds nothing, so a done heading shows only its name, size and counts.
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

// The estimated-end note is placed right after the size, since it qualifies the size and not the
// status.
QString row_text(const resource_record& record) {
    return location_text(record) + QStringLiteral(" | סוג: ") + utf8(record.ext).toUpper() +
           QStringLiteral(" | גודל: ") + number(record.size) + estimated_end_text(record) +
           QStringLiteral(" | סטטוס: ") + status_text(record);
}

QString selection_text(const resource_record& record) {
    QString text = QStringLiteral("נבחר: ") + utf8(record.ext);
    // A nested find is placed by its hex offset inside the full stream path. Any other find gets
    // its decimal image offset. The file name is added only when the record names an image.
    if (record.nested()) {
        text += QStringLiteral(" (מיקום ") + hex_number(record.inner_offset) + QStringLiteral(" בתוך ") +
                stream_path_text(record.streams) + ")";
    } else {
        text += QStringLiteral(" (מיקום ") + number(record.offset) + ")";
    }
    if (!record.image.empty()) {
        text += QStringLiteral(" בקובץ ") + file_name(record.image);
    }
    return text;
}

QString stream_path_text(const vesmar::stream_path& streams) {
    QStringList steps;
    for (const vesmar::stream_step& step : streams) {
        const std::string_view kind = vesmar::stream_kind_name(step.kind);
        // stream_kind_name gives a string_view, which need not be null-terminated, so it is
        // converted with its explicit length.
        QString text = QString::fromUtf8(kind.data(), static_cast<qsizetype>(kind.size()));
        // A member's name takes precedence. A raw step that has no member shows its form instead,
        // so framed pixels still say how they were read.
        if (!step.member.empty()) {
            text += QStringLiteral(": ") + utf8(step.member);
        } else if (step.kind == vesmar::stream_kind::raw) {
            text += QStringLiteral(": ") + utf8(step.form);
        }
        steps += text + QStringLiteral(" @ ") + hex_number(step.offset);
    }
    // An arrow, which no right-to-left line mirrors, as it does an angle quote or a '>'.
    return steps.join(QStringLiteral(" → "));
}

QColor row_text_colour(const resource_record& record) {
    // White is used only when the status is exactly status_valid and the find is not a chance
    // find; every other record is orange.
    return record.status == vesmar::status_valid && !record.chance ? theme::white : theme::orange;
}

QString heading_text(const image_heading& heading) {
    // Worded as the rows are, so it reads right to left as they do.
    return QStringLiteral("קובץ: ") + QFileInfo(heading.path).fileName() + QStringLiteral(" | גודל: ") +
           number(heading.size) + finds_text(heading.finds, heading.shown) + state_text(heading.state);
}

QString stream_heading_text(const stream_heading& heading) {
    // The streams' names run left to right; the words around them keep the row right to left.
    return heading_word(heading.streams.back().kind) + stream_path_text(heading.streams) +
           finds_text(heading.finds, heading.shown);
}

record_list_model::~record_list_model() = default;

// The image's own part (empty streams) has no heading row, so its rows are just its shown finds. A
// stream part with nothing shown is left out entirely. Otherwise it has a heading plus its finds
// unless folded: 3 shown gives 4 rows unfolded and 1 folded.
int record_list_model::rows_of(const find_rows& part) {
    const int shown = static_cast<int>(part.shown.size());
    if (part.streams.empty()) {
        return shown;
    }
    return shown == 0 ? 0 : 1 + (part.folded ? 0 : shown);
}

int record_list_model::rows_under(const image_rows& image) {
    int rows = 0;
    for (const find_rows& part : image.parts) {
        rows += rows_of(part);
    }
    return rows;
}

// A folded image keeps only its heading row. A headingless image contributes its parts' rows
// alone.
int record_list_model::rows_of(const image_rows& image) {
    return (image.has_heading ? 1 : 0) + (image.folded ? 0 : rows_under(image));
}

// The count is recomputed by summing every image on each call, so its cost grows with the number
// of images and parts.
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

// The rows of every earlier image are added up, folded or not, as each currently stands.
int record_list_model::first_row_of(std::size_t group) const {
    int row = 0;
    for (std::size_t g = 0; g < group; ++g) {
        row += rows_of(*images_[g]);
    }
    return row;
}

// Parts are counted from the row after the image's heading. rows_of(part) ignores the image's
// fold, which is why this works for a folded image too.
int record_list_model::first_row_of(std::size_t group, std::size_t part) const {
    const image_rows& image = *images_[group];
    int row = first_row_of(group) + (image.has_heading ? 1 : 0);
    for (std::size_t p = 0; p < part; ++p) {
        row += rows_of(image.parts[p]);
    }
    return row;
}

// Rows are subtracted image by image, then part by part. Example: a heading, an own part with 2
// shown and a stream part with 3 shown, unfolded. Row 5 drops to 4 past the heading and to 2 past
// the own part, then lands in the stream part as shown index 1. A stream part's row 0 is its
// heading and yields shown -1.
record_list_model::place record_list_model::place_of(int row) const {
    for (std::size_t g = 0; g < images_.size(); ++g) {
        image_rows& image = *images_[g];
        const int rows = rows_of(image);
        if (row >= rows) {
            row -= rows;
            continue;
        }
        if (image.has_heading) {
            if (row == 0) {
                return {&image, g, 0, -1, true};
            }
            --row;
        }
        for (std::size_t p = 0; p < image.parts.size(); ++p) {
            const find_rows& part = image.parts[p];
            const int part_rows = rows_of(part);
            if (row >= part_rows) {
                row -= part_rows;
                continue;
            }
            if (part.streams.empty()) {
                return {&image, g, p, row};
            }
            return {&image, g, p, row - 1};
        }
        return {};
    }
    // A row past the end gives an empty place whose image is null; callers test for this.
    return {};
}

QVariant record_list_model::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    // Heading rows carry only display text and the theme's text colour. Find rows take their
    // colour from their record's status.
    if (is_heading(index.row())) {
        switch (role) {
        case Qt::DisplayRole:
            return is_stream_heading(index.row()) ? stream_heading_text(stream_of(index.row()))
                                                  : heading_text(heading(index.row()));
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

// Lookup is by id alone, so records for an image added earlier join its groups. An unknown id gets
// a headingless group already marked done, so no scan state is ever shown for it.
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

// The whole stream path is compared. An empty path matches the own part that every new image_rows
// starts with, and a new path is appended last, so stream parts keep the order of their first
// arrival.
record_list_model::find_rows& record_list_model::part_for(image_rows& image, const vesmar::stream_path& streams) {
    // A stream's finds arrive one after another: its part is nearly always the last one.
    for (auto part = image.parts.rbegin(); part != image.parts.rend(); ++part) {
        if (part->streams == streams) {
            return *part;
        }
    }
    image.parts.emplace_back().streams = streams;
    return image.parts.back();
}

void record_list_model::add_image(std::uint64_t image_id, const QString& path, std::uint64_t size) {
    // A new image has nothing shown, so exactly one row, its heading, is inserted at the end.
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
    // A headingless image or an unknown id has no heading row, so nothing changes.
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
        // A chosen find in the removed image is dropped, so chosen() never looks into an erased
        // group.
        if (chosen_image_ == image_id) {
            chosen_record_ = -1;
        }
        // A headingless group with nothing shown has no rows, and beginRemoveRows cannot take an
        // empty range. The erase sits between begin and end so views see the rows leave at the
        // right moment.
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
    // The record and its filter key are pushed in step, so keys[i] always describes records[i].
    // considered is left alone, so the record stays hidden until the next showing.
    find_rows& part = part_for(rows_for(image_id), record.streams);
    part.keys.push_back(key_of(record));
    part.records.push_back(std::move(record));
    // waiting_ keeps to one queued showing per batch, however many records arrive before the timer
    // fires.
    if (!waiting_) {
        waiting_ = true;
        // A sorted list lays every row out again to take new ones in their places: a few times a
        // second, not every frame, while a scan pours them in.
        QTimer::singleShot(keeps_arrival_order(filter_) ? frame_ms : sorted_arrival_ms, this,
                           &record_list_model::show_arrived);
    }
}

void record_list_model::show_arrived() {
    // Cleared first, so any append after this point queues a new showing.
    waiting_ = false;
    if (!keeps_arrival_order(filter_)) {
        // A sorted list takes its new finds in their places: laid out again, once a frame.
        bool arrived = false;
        for (const auto& image : images_) {
            for (const find_rows& part : image->parts) {
                arrived = arrived || part.considered < part.records.size();
            }
        }
        // A full rebuild resets the model, so it runs only when some part holds records the filter
        // has not seen.
        if (arrived) {
            set_filter(filter_);
        }
        return;
    }
    for (std::size_t g = 0; g < images_.size(); ++g) {
        image_rows& image = *images_[g];
        bool arrived = false;
        for (std::size_t p = 0; p < image.parts.size(); ++p) {
            if (image.parts[p].considered < image.parts[p].records.size()) {
                arrived = true;
                show_arrived_in(g, p);
            }
        }
        // The heading is repainted even when its image is folded, because its count of finds has
        // changed.
        if (arrived && image.has_heading) {
            const int heading = first_row_of(g);
            emit dataChanged(index(heading), index(heading));  // its count of finds
        }
    }
}

void record_list_model::show_arrived_in(std::size_t group, std::size_t part_index) {
    image_rows& image = *images_[group];
    find_rows& part = image.parts[part_index];
    // The third argument starts filtering at the first record not yet seen. The result holds the
    // positions of the newcomers the filter lets through, in its own order.
    const std::vector<std::uint32_t> arrived = filtered_rows(filter_for(part), part.keys, part.considered);
    part.considered = part.records.size();
    const bool has_heading = !part.streams.empty();
    // A folded image shows none of its rows, so the arrivals join shown without any row signals.
    if (image.folded) {
        part.shown.insert(part.shown.end(), arrived.begin(), arrived.end());
        return;
    }
    const int first = first_row_of(group, part_index);
    const int end = first + rows_of(part);
    // The row change has to be announced before shown grows, so a copy with the new size is
    // counted first. For a stream part with 0 shown, 2 arrivals add 3 rows (the heading and both
    // finds), all at first. For a folded part with 2 shown, 3 arrivals add 0 rows.
    find_rows grown;  // the part's rows once the arrivals are in, counted before they are
    grown.streams = part.streams;
    grown.folded = part.folded;
    grown.shown.resize(part.shown.size() + arrived.size());
    const int added = rows_of(grown) - rows_of(part);
    if (added > 0) {
        beginInsertRows({}, end, end + added - 1);
    }
    part.shown.insert(part.shown.end(), arrived.begin(), arrived.end());
    if (added > 0) {
        endInsertRows();
    }
    // Only a stream part with shown finds has a visible heading to repaint.
    if (has_heading && !part.shown.empty()) {
        emit dataChanged(index(first), index(first));  // its count of finds
    }
}

bool record_list_model::is_heading(int row) const {
    const place p = place_of(row);
    return p.image != nullptr && p.shown < 0;
}

bool record_list_model::is_stream_heading(int row) const {
    const place p = place_of(row);
    return p.image != nullptr && p.shown < 0 && !p.image_heading;
}

// finds sums considered and not records.size(), so records still waiting for the timer are not
// counted yet.
image_heading record_list_model::heading_of(const image_rows& image) const {
    std::uint64_t finds = 0;
    std::uint64_t shown = 0;
    for (const find_rows& part : image.parts) {
        finds += part.considered;
        shown += part.shown.size();
    }
    return {image.image_id, image.path, image.size, finds, shown, image.state, image.folded};
}

image_heading record_list_model::heading(int row) const {
    const place p = place_of(row);
    return p.image == nullptr ? image_heading{} : heading_of(*p.image);
}

stream_heading record_list_model::stream_of(int row) const {
    const place p = place_of(row);
    if (p.image == nullptr || p.image_heading) {
        return {};
    }
    // For a find in the image's own bytes this is part 0, whose streams are empty.
    const find_rows& part = p.image->parts[p.part];
    return {part.streams, part.considered, part.shown.size(), part.folded};
}

bool record_list_model::is_folded(int heading_row) const {
    const place p = place_of(heading_row);
    if (p.image == nullptr) {
        return false;
    }
    return p.image_heading ? p.image->folded : p.image->parts[p.part].folded;
}

int record_list_model::parent_row(int row) const {
    const place p = place_of(row);
    if (p.image == nullptr || p.image_heading) {
        return -1;
    }
    // A find inside streams hangs under its stream heading. A stream heading or an own find hangs
    // under the image heading, if the group has one.
    const bool in_streams = !p.image->parts[p.part].streams.empty();
    if (in_streams && p.shown >= 0) {
        return first_row_of(p.group, p.part);
    }
    return p.image->has_heading ? first_row_of(p.group) : -1;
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
        for (const find_rows& part : image->parts) {
            for (const resource_record& record : part.records) {
                visit(record);
            }
        }
    }
}

const resource_record& record_list_model::record(int row) const {
    const place p = place_of(row);
    // There is no check here: the row must be a find row. A heading's shown of -1 would index out
    // of range.
    const find_rows& part = p.image->parts[p.part];
    return part.records[part.shown[static_cast<std::size_t>(p.shown)]];
}

void record_list_model::set_folded(int heading_row, bool folded) {
    const place p = place_of(heading_row);
    // Only heading rows fold; any other row, and a request that changes nothing, is ignored.
    if (p.image == nullptr || p.shown >= 0) {
        return;
    }
    bool& is_folded = p.image_heading ? p.image->folded : p.image->parts[p.part].folded;
    if (is_folded == folded) {
        return;
    }
    // An image heading hides every row of its parts, while a stream heading hides only its shown
    // finds. Either way they are the rows just below the heading.
    const int under = p.image_heading ? rows_under(*p.image) : static_cast<int>(p.image->parts[p.part].shown.size());
    // With nothing beneath, only the flag flips. A begin/end pair with an empty range would not be
    // valid.
    if (under == 0) {
        is_folded = folded;
    } else if (folded) {
        beginRemoveRows({}, heading_row + 1, heading_row + under);
        is_folded = true;
        endRemoveRows();
    } else {
        beginInsertRows({}, heading_row + 1, heading_row + under);
        is_folded = false;
        endInsertRows();
    }
    // The heading itself is repainted, because its folded state has changed.
    emit dataChanged(index(heading_row), index(heading_row));
}

void record_list_model::set_filter(const find_filter& filter) {
    beginResetModel();
    filter_ = filter;
    for (const auto& image : images_) {
        for (find_rows& part : image->parts) {
            // Every part is filtered again from all of its keys. filter_for adds the part's stream
            // path to the filter, and everything that has arrived now counts as considered.
            part.shown = filtered_rows(filter_for(part), part.keys);
            part.considered = part.records.size();
        }
    }
    endResetModel();
}

void record_list_model::set_chosen(int row) {
    const int before = chosen();
    // The find is stored by identity rather than by row, so it stays chosen through filtering and
    // folding. A heading or out-of-range row clears the choice.
    if (row >= 0 && row < rowCount() && !is_heading(row)) {
        const place p = place_of(row);
        chosen_image_ = p.image->image_id;
        chosen_part_ = p.part;
        chosen_record_ = p.image->parts[p.part].shown[static_cast<std::size_t>(p.shown)];
    } else {
        chosen_record_ = -1;
    }
    // Both the old row and the new one are repainted; either may be -1 and is then skipped.
    for (const int changed : {before, chosen()}) {
        if (changed >= 0 && changed < rowCount()) {
            emit dataChanged(index(changed), index(changed));
        }
    }
}

bool record_list_model::is_chosen(int row) const {
    const place p = place_of(row);
    // The row's record position is compared, not the row number, so the mark follows the find
    // wherever the filter places it.
    return chosen_record_ >= 0 && p.image != nullptr && p.shown >= 0 && p.image->image_id == chosen_image_ &&
           p.part == chosen_part_ &&
           p.image->parts[p.part].shown[static_cast<std::size_t>(p.shown)] == static_cast<std::uint32_t>(chosen_record_);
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
        const find_rows& part = image.parts[chosen_part_];
        // A find under a folded image or stream heading has no row.
        if (image.folded || part.folded) {
            return -1;
        }
        // Where the chosen find stands now: the filter may have moved it, or hidden it.
        const auto at = std::find(part.shown.begin(), part.shown.end(), static_cast<std::uint32_t>(chosen_record_));
        if (at == part.shown.end()) {
            return -1;
        }
        // Example: a stream part whose heading is row 10, with shown [5, 2, 9] and chosen record
        // 2. The row is 10 + 1 for the heading + 1, giving 12.
        return first_row_of(g, chosen_part_) + (part.streams.empty() ? 0 : 1) + static_cast<int>(at - part.shown.begin());
    }
    return -1;
}
