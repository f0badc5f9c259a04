#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "find_filter.h"

// What the window remembers between runs, in the user's settings: the images loaded lately, the
// folder of the last one, the window's size and place, and the filter bar's choices.

// Keeps the settings in folder instead of the user's own, from now on; for tests and benchmarks,
// which must never touch the user's settings.
void keep_settings_in(const QString& folder);
// Forgets everything remembered.
void forget_settings();

// The images loaded lately, the latest first; those gone from the disk are left out.
QStringList recent_images();
// Puts path at the top of the recent images, keeping the latest few, and its folder as the last.
void remember_image(const QString& path);
// The folder of the image loaded last; empty when none was.
QString last_folder();

QByteArray remembered_geometry();
void remember_geometry(const QByteArray& geometry);

// How the next scans place slot ends and treat chance finds, as vesmar-scan's --fixed-ends and
// --skip-chance do; both off unless the user turned them on.
struct scan_choices {
    bool fixed_ends = false;
    bool skip_chance = false;
};
scan_choices remembered_scan_choices();
void remember_scan_choices(const scan_choices& choices);

// The strings tab's search options: a regular expression or plain text, matching case or not.
struct search_choices {
    bool regex = false;
    bool match_case = false;
};
search_choices remembered_search_choices();
void remember_search_choices(const search_choices& choices);

find_filter remembered_filter();
void remember_filter(const find_filter& filter);
