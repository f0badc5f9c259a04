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
// find carved without extraction, which has no file; "לא נראה כתמונה" for a chance find).
QString row_text(const vesmar::resource_record& record);
// The text the info line shows once a record is chosen, naming the image it was found in.
QString selection_text(const vesmar::resource_record& record);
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

// The records of one list, grouped by the image they were found in: each loaded image has a
// heading row, followed by its finds unless folded. Records added for no loaded image are listed
// on their own, without a heading. A row costs one record; records that arrive faster than the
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

    bool is_heading(int row) const;
    // The heading row's image; for a find's row, the image it was found in (image_id 0: none).
    image_heading heading(int row) const;
    // The heading row of the image with this id, -1 when it is not listed.
    int heading_row(std::uint64_t image_id) const;
    // A find's row; never a heading's.
    const vesmar::resource_record& record(int row) const;
    // Every record that has arrived, shown or not (folded away, filtered out), image by image.
    void for_each_record(const std::function<void(const vesmar::resource_record&)>& visit) const;
    void set_folded(int heading_row, bool folded);

    void set_filter(const find_filter& filter);
    const find_filter& filter() const { return filter_; }

    // The find row chosen for replacement, marked until another is chosen; -1 for none.
    void set_chosen(int row);
    int chosen() const;
    bool is_chosen(int row) const;

private:
    // One image's finds in this list: every one that arrived, and the ones the filter shows.
    struct image_rows {
        std::uint64_t image_id = 0;
        bool has_heading = true;  // false for records added for no loaded image
        QString path;
        std::uint64_t size = 0;
        image_state state = image_state::scanning;
        bool folded = false;
        // A deque never moves its records as it grows, so arrivals cost no copying however many.
        std::deque<vesmar::resource_record> records;
        std::vector<find_key> keys;  // what the filter reads of each record, in the same order
        std::size_t considered = 0;  // the records the filter has seen; later ones wait for the frame
        std::vector<std::uint32_t> shown;  // positions in records, in the filter's order
    };
    struct place {
        image_rows* image = nullptr;
        std::size_t group = 0;
        long long shown = -1;  // index into the image's shown finds; -1 for its heading
    };
    place place_of(int row) const;
    int first_row_of(std::size_t group) const;
    static int rows_of(const image_rows& image);
    image_rows& rows_for(std::uint64_t image_id);
    image_heading heading_of(const image_rows& image) const;

    static constexpr int frame_ms = 16;
    static constexpr int sorted_arrival_ms = 250;
    std::vector<std::unique_ptr<image_rows>> images_;
    find_filter filter_;
    bool waiting_ = false;  // a frame's showing is queued
    // The chosen find: its image and its place among the image's records.
    std::uint64_t chosen_image_ = 0;
    long long chosen_record_ = -1;
};
