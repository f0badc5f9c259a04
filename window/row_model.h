#pragma once

#include <deque>

#include <QAbstractListModel>
#include <QColor>
#include <QString>

#include "resource_record.h"

// The text a row shows for a record: location, type (upper case), size and status ("לא חולץ" for a
// find carved without extraction, which has no file).
QString row_text(const vesmar::resource_record& record);
// The text the info line shows once a record is chosen.
QString selection_text(const vesmar::resource_record& record);
// White for a record stored as it should be, orange for a picture kept raw.
QColor row_text_colour(const vesmar::resource_record& record);

// The records of one list, in posting order. A row costs one record. Records that arrive faster
// than the screen refreshes are gathered and shown together, within a frame of their arrival.
class record_list_model : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void append(vesmar::resource_record record);
    // Shows every record that has arrived now, without waiting for the next frame.
    void show_arrived();
    const vesmar::resource_record& record(int row) const { return records_[static_cast<std::size_t>(row)]; }
    // The row chosen for replacement, marked until another is chosen; -1 for none.
    void set_chosen(int row);
    int chosen() const { return chosen_; }

private:
    static constexpr int frame_ms = 16;
    // Every record that arrived; the first `shown_` are the rows the view knows. A deque never
    // moves its records as it grows, so arrivals cost no copying however many there are.
    std::deque<vesmar::resource_record> records_;
    int shown_ = 0;
    int chosen_ = -1;
};
