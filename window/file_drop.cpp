/*
 * Makes a window accept dropped files. The constructor turns drops on and installs this object as
 * the window's event filter. eventFilter accepts a drag only while its data carries a local file,
 * and on drop hands the first local file's path to the stored callback.
 */
#include "file_drop.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace {

// Gives an empty string for null data or when no URL is a local file; the filter reads that as
// nothing to accept.
QString first_local_file(const QMimeData* data) {
    if (data == nullptr) {
        return {};
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            return url.toLocalFile();
        }
    }
    return {};
}

}  // namespace

file_drop::file_drop(QWidget* window, std::function<void(const QString& path)> on_drop)
    : QObject(window), on_drop_(std::move(on_drop)) {
    window->setAcceptDrops(true);
    window->installEventFilter(this);
}

bool file_drop::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        auto* drag = static_cast<QDropEvent*>(event);
        if (!first_local_file(drag->mimeData()).isEmpty()) {
            drag->acceptProposedAction();
            return true;
        }
    } else if (event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        const QString path = first_local_file(drop->mimeData());
        if (!path.isEmpty()) {
            drop->acceptProposedAction();
            on_drop_(path);
            return true;
        }
    }
    // Drags without a local file go on to the base filter, so the window handles them as usual.
    return QObject::eventFilter(watched, event);
}
