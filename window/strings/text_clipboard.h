#pragma once

#include <QMimeData>

#include "text_store.h"

// Text on the clipboard as pieces that share their bytes with the view: a copy of any size costs
// nothing until someone pastes, and the bytes are put together only for as long as a paste needs.
class text_clipboard_data : public QMimeData {
    Q_OBJECT
public:
    explicit text_clipboard_data(text_pieces pieces) : pieces_(std::move(pieces)) {}
    const text_pieces& pieces() const { return pieces_; }

    QStringList formats() const override;
    bool hasFormat(const QString& mime_type) const override;

protected:
    QVariant retrieveData(const QString& mime_type, QMetaType type) const override;

private:
    text_pieces pieces_;
};
