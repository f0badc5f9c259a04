/*
 * Keeps the window's remembered state in per-user settings under fixed organisation and
 * application names. Each function opens its own settings object through settings(), reads or
 * writes a few keys and drops it, so nothing is held in memory between calls.
 */
#include "window_settings.h"

#include <algorithm>

#include <QFileInfo>
#include <QSettings>

namespace {

constexpr int most_recent_images = 8;

// Makes a new object on each call. Values set on it are written back when it is destroyed, so
// writers that set several keys keep one named copy.
QSettings settings() { return QSettings(QSettings::NativeFormat, QSettings::UserScope, "vesmar", "vesmar"); }

}  // namespace

void keep_settings_in(const QString& folder) {
    // Redirects both formats, so the folder is used whichever one backs NativeFormat on this
    // platform.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

void forget_settings() { settings().clear(); }

QStringList recent_images() {
    QStringList recent;
    // Paths that no longer exist are only hidden here; the stored list keeps them until
    // remember_image pushes them out.
    for (const QString& path : settings().value("recent_images").toStringList()) {
        if (QFileInfo::exists(path)) {
            recent += path;
        }
    }
    return recent;
}

void remember_image(const QString& path) {
    // Absolute paths make one file reached by two relative paths a single entry, which removeAll
    // then catches.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList recent = settings().value("recent_images").toStringList();
    recent.removeAll(absolute);
    recent.prepend(absolute);
    // With 8 stored and a new path prepended there are 9, so the oldest is dropped. A path already
    // listed just moves to the front.
    while (recent.size() > most_recent_images) {
        recent.removeLast();
    }
    QSettings s = settings();
    s.setValue("recent_images", recent);
    s.setValue("last_folder", QFileInfo(absolute).absolutePath());
}

QString last_folder() { return settings().value("last_folder").toString(); }

QByteArray remembered_geometry() { return settings().value("window/geometry").toByteArray(); }

void remember_geometry(const QByteArray& geometry) { settings().setValue("window/geometry", geometry); }

scan_choices remembered_scan_choices() {
    QSettings s = settings();
    return {s.value("scan/fixed_ends", false).toBool(), s.value("scan/skip_chance", false).toBool()};
}

void remember_scan_choices(const scan_choices& choices) {
    QSettings s = settings();
    s.setValue("scan/fixed_ends", choices.fixed_ends);
    s.setValue("scan/skip_chance", choices.skip_chance);
}

search_choices remembered_search_choices() {
    QSettings s = settings();
    return {s.value("search/regex", false).toBool(), s.value("search/match_case", false).toBool()};
}

void remember_search_choices(const search_choices& choices) {
    QSettings s = settings();
    s.setValue("search/regex", choices.regex);
    s.setValue("search/match_case", choices.match_case);
}

find_filter remembered_filter() {
    QSettings s = settings();
    find_filter filter;
    // Stored numbers outside the enum are clamped into it: a stored 99 becomes no_chance, and a
    // negative one becomes 0.
    filter.show = static_cast<find_filter::showing>(
        std::clamp(s.value("filter/show", 0).toInt(), 0, static_cast<int>(find_filter::showing::no_chance)));
    filter.ext = s.value("filter/type").toString().toStdString();
    filter.offset_text = s.value("filter/offset").toString().toStdString();
    filter.sort = static_cast<find_filter::order>(
        std::clamp(s.value("filter/sort", 0).toInt(), 0, static_cast<int>(find_filter::order::type)));
    return filter;
}

void remember_filter(const find_filter& filter) {
    QSettings s = settings();
    s.setValue("filter/show", static_cast<int>(filter.show));
    s.setValue("filter/type", QString::fromStdString(filter.ext));
    s.setValue("filter/offset", QString::fromStdString(filter.offset_text));
    s.setValue("filter/sort", static_cast<int>(filter.sort));
}
