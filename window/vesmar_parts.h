#pragma once

// What the window's own files share: its scans (vesmar_scans.cpp) and the rest of it (vesmar.cpp).
#include <filesystem>

#include <sys/resource.h>

#include <QAbstractItemView>
#include <QFile>
#include <QString>

#include "row_model.h"

namespace window_parts {

inline constexpr int progress_resolution = 1000;  // the bar's value is a fraction in thousandths

// A scan's threads and the picture decoders they feed would take every core at the UI thread's
// own priority, and the window would wait for its turn many times within one event. Below it
// they still have every core the window leaves idle, which is nearly all.
inline void yield_to_the_window() {
    constexpr int background_niceness = 10;
    setpriority(PRIO_PROCESS, 0, background_niceness);  // on Linux, the calling thread alone
}

inline std::filesystem::path local_path(const QString& path) { return QFile::encodeName(path).toStdString(); }

inline record_list_model* rows_of(QAbstractItemView* list) { return static_cast<record_list_model*>(list->model()); }

}  // namespace window_parts
