/*
 * Holds copied text as pieces and joins them only when a paste asks. It offers two plain-text MIME
 * types; retrieving either builds one byte buffer, returned as a QString when a string is wanted
 * and as raw bytes otherwise.
 */
#include "text_clipboard.h"

#include <QByteArray>
#include <QStringList>

QStringList text_clipboard_data::formats() const {
    return {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain")};
}

bool text_clipboard_data::hasFormat(const QString& mime_type) const { return formats().contains(mime_type); }

QVariant text_clipboard_data::retrieveData(const QString& mime_type, QMetaType type) const {
    if (!hasFormat(mime_type)) {
        return {};
    }
    QByteArray bytes;
    // Reserving the total size once avoids regrowing the buffer for every piece.
    bytes.reserve(static_cast<qsizetype>(total_size(pieces_)));
    for (const text_piece& p : pieces_) {
        bytes.append(p.view().data(), static_cast<qsizetype>(p.size()));
    }
    if (type.id() == QMetaType::QString) {
        return QString::fromUtf8(bytes);
    }
    return bytes;
}
