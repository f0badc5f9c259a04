#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <QAbstractListModel>
#include <QColor>
#include <QString>

#include "find_filter.h"
#include "resource_record.h"

// The text a row shows for a record: location, type (upper case), size and status ("לא חולץ" for a
// find carved without extraction, which has no file; "לא נראה כתמונה" for a chance find). A find
// inside streams is located by its offset in hex within the innermost stream's content.
QString row_text(const vesmar::resource_record& record);
// The text the info line shows once a record is chosen, naming the streams it lies in, if any,
// and the image it was found in.
QString selection_text(const vesmar::resource_record& record);
// The streams a find lies in, outermost first: each one's kind, its member's name when it has one
// and where it starts in the bytes it was found in, in hex ("zip: a.bin @ 0x100 → gzip @ 0x40").
QString stream_path_text(const vesmar::stream_path& streams);
// White for a record stored as it should be, orange for a picture kept raw and for a chance find.
QColor row_text_colour(const vesmar::resource_record& record);

// Where an image's scan stands, as its heading row tells.
enum class image_state { scanning, done, cancelled, failed };

// What a heading row shows of its image.
struct image_heading {
    std::uint64_t image_id = 0;
    QString path;
    std::uint64_t size = 0;
    std::uint64_t finds = 0;  // every find of this list's kind that arrived, shown or filtered out
    std::uint64_t shown = 0;  // the finds the filter lets through
    image_state state = image_state::scanning;
    bool folded = false;
};
// The heading row's text: the image's file name, its size, its finds (and how many are shown)
// and how its scan stands.
QString heading_text(const image_heading& heading);

// What the heading row of a stream, within its image's heading, shows of the finds inside it.
struct stream_heading {
    vesmar::stream_path streams;
    std::uint64_t finds = 0;  // every find of this list's kind that arrived in it
    std::uint64_t shown = 0;  // the finds the filter lets through
    bool folded = false;
};
// The stream heading row's text: the streams, its finds and how many are shown.
QString stream_heading_text(const stream_heading& heading);

// The records of one list, grouped by the image they were found in: each loaded image has a
// heading row, followed by its finds unless folded. Records added for no loaded image are listed
// on their own, without a heading. Finds inside compressed streams come after the image's own,
// under a heading of their streams that folds as well, in the order their streams' first finds
// arrived; the filter orders the finds under each heading, never moves them out of it, and a
// stream heading none of whose finds are shown is left out. A row costs one record; records that arrive faster than the
// screen refreshes are gathered and shown together, within a frame of their arrival (a sorted
// list, within a quarter of a second).
class record_list_model : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    ~record_list_model() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // A heading for a newly loaded image, below the images listed already.
    void add_image(std::uint64_t image_id, const QString& path, std::uint64_t size);
    void set_image_state(std::uint64_t image_id, image_state state);
    // Takes an image's heading and finds out of the list.
    void remove_image(std::uint64_t image_id);
    void clear();
    // The images listed, from the top.
    std::vector<std::uint64_t> images() const;

    // image_id 0, or one never added: a record listed on its own.
    void append(vesmar::resource_record record, std::uint64_t image_id = 0);
    // Shows every record that has arrived now, without waiting for the next frame.
    void show_arrived();

    // An image's heading row, or a stream's.
    bool is_heading(int row) const;
    bool is_stream_heading(int row) const;
    // The heading row's image; for a find's or a stream heading's row, the image it was found in
    // (image_id 0: none).
    image_heading heading(int row) const;
    // The stream heading row's streams and finds; for a find's row, those of the streams it lies
    // in (none for a find in the image's own bytes).
    stream_heading stream_of(int row) const;
    bool is_folded(int heading_row) const;
    // The heading a row is listed under: a find inside streams, its streams' heading; any other
    // find and a stream heading, its image's; -1 for none.
    int parent_row(int row) const;
    // The heading row of the image with this id, -1 when it is not listed.
    int heading_row(std::uint64_t image_id) const;
    // A find's row; never a heading's.
    const vesmar::resource_record& record(int row) const;
    // Every record that has arrived, shown or not (folded away, filtered out), image by image.
    void for_each_record(const std::function<void(const vesmar::resource_record&)>& visit) const;
    // Folds or unfolds the finds under an image's heading or a stream's.
    void set_folded(int heading_row, bool folded);

    void set_filter(const find_filter& filter);
    const find_filter& filter() const { return filter_; }

    // The find row chosen for replacement, marked until another is chosen; -1 for none.
    void set_chosen(int row);
    int chosen() const;
    bool is_chosen(int row) const;

private:
    // The finds of an image in its own bytes, or inside one path of streams: every one that
    // arrived, and the ones the filter shows.
    struct find_rows {
        vesmar::stream_path streams;  // empty for the image's own finds, which have no heading row
        bool folded = false;
        // A deque never moves its records as it grows, so arrivals cost no copying however many.
        std::deque<vesmar::resource_record> records;
        std::vector<find_key> keys;  // what the filter reads of each record, in the same order
        std::size_t considered = 0;  // the records the filter has seen; later ones wait for the frame
        std::vector<std::uint32_t> shown;  // positions in records, in the filter's order
    };
    // One image's finds in this list: its own first, then each path of streams' (a deque, so that
    // a record's rows never move as streams are added).
    struct image_rows {
        std::uint64_t image_id = 0;
        bool has_heading = true;  // false for records added for no loaded image
        QString path;
        std::uint64_t size = 0;
        image_state state = image_state::scanning;
        bool folded = false;
        std::deque<find_rows> parts = std::deque<find_rows>(1);
    };
    struct place {
        image_rows* image = nullptr;
        std::size_t group = 0;
        std::size_t part = 0;  // the image's part the row lies in, when not the image's heading
        long long shown = -1;  // index into the part's shown finds; -1 for a heading
        bool image_heading = false;
    };
    place place_of(int row) const;
    int first_row_of(std::size_t group) const;
    // The first row of an image's part (a stream's heading row), however its image is folded.
    int first_row_of(std::size_t group, std::size_t part) const;
    static int rows_of(const image_rows& image);
    static int rows_of(const find_rows& part);
    static int rows_under(const image_rows& image);
    image_rows& rows_for(std::uint64_t image_id);
    static find_rows& part_for(image_rows& image, const vesmar::stream_path& streams);
    find_filter filter_for(const find_rows& part) const { return filter_for_streams(filter_, part.streams); }
    // Takes the part's records that arrived since the filter last saw them into its rows.
    void show_arrived_in(std::size_t group, std::size_t part);
    image_heading heading_of(const image_rows& image) const;

    static constexpr int frame_ms = 16;
    static constexpr int sorted_arrival_ms = 250;
    std::vector<std::unique_ptr<image_rows>> images_;
    find_filter filter_;
    bool waiting_ = false;  // a frame's showing is queued
    // The chosen find: its image and its place among the image's records.
    std::uint64_t chosen_image_ = 0;
    std::size_t chosen_part_ = 0;
    long long chosen_record_ = -1;
};
