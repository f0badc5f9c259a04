#include "row_model.h"

#include <utility>

#include <QTimer>

#include "theme.h"

using vesmar::resource_record;

namespace {

QString number(std::uint64_t n) { return QString::number(n); }

QString utf8(const std::string& text) { return QString::fromStdString(text); }

QString status_text(const resource_record& record) {
    return record.path.empty() ? QStringLiteral("לא חולץ") : utf8(record.status);
}

}  // namespace

QString row_text(const resource_record& record) {
    return QStringLiteral("מיקום: ") + number(record.offset) + QStringLiteral(" | סוג: ") + utf8(record.ext).toUpper() +
           QStringLiteral(" | גודל: ") + number(record.size) + QStringLiteral(" | סטטוס: ") + status_text(record);
}

QString selection_text(const resource_record& record) {
    return QStringLiteral("נבחר: ") + utf8(record.ext) + QStringLiteral(" (מיקום ") + number(record.offset) + ")";
}

QColor row_text_colour(const resource_record& record) {
    return record.status == vesmar::status_valid ? theme::white : theme::orange;
}

int record_list_model::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown_;
}

QVariant record_list_model::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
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

void record_list_model::append(resource_record record) {
    if (static_cast<int>(records_.size()) == shown_) {
        QTimer::singleShot(frame_ms, this, &record_list_model::show_arrived);
    }
    records_.push_back(std::move(record));
}

void record_list_model::set_chosen(int row) {
    const int before = std::exchange(chosen_, row);
    for (const int changed : {before, row}) {
        if (changed >= 0 && changed < rowCount()) {
            emit dataChanged(index(changed), index(changed));
        }
    }
}

void record_list_model::show_arrived() {
    const int all = static_cast<int>(records_.size());
    if (all == shown_) {
        return;
    }
    beginInsertRows({}, shown_, all - 1);
    shown_ = all;
    endInsertRows();
}
