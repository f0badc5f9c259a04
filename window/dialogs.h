#pragma once

#include <cstdint>

#include <QString>

class QWidget;

// The window's file dialogs and message boxes: where each dialog starts, what it proposes, and
// where a box stands. Each file dialog returns the chosen path, or empty text when cancelled.

// The file dialogs' filter that lists every file, with or without a dot in its name.
QString all_files_filter();
// The image to load, starting in start_folder.
QString ask_image_to_load(QWidget* parent, const QString& start_folder);
// The file to lay over a find's slot in image, starting in start_folder; the title names the image.
QString ask_replacement_file(QWidget* parent, const QString& start_folder, const QString& image = {});

// Where to save a copy of a find's file, proposing proposed.
QString ask_find_save_path(QWidget* parent, const QString& proposed);
// "<image name>_patched.bin" beside the image.
QString patched_copy_path(const QString& image);
// The folder that holds path; empty text for an empty path.
QString folder_of(const QString& path);

// The folder to write a scan's finds into, starting in start_folder.
QString ask_extraction_folder(QWidget* parent, const QString& start_folder);

// The scan's completion box, naming its image. Boxes of scans that end together stand apart, so a
// later box never hides an earlier one. Returns when the user dismisses it.
void show_completion_box(QWidget* parent, const QString& text, const QString& image);
// Where a replacement's zero fill ends when it would reach another find, which starts at next_find
// inside the slot that ends at slot_end: the answer to the question the window asks.
enum class fill_choice { stop_at_next_find, whole_slot, cancelled };
// Asks whether the fill stops at the next find; stopping is the default (Enter), Escape cancels.
fill_choice ask_where_the_fill_ends(QWidget* parent, std::uint64_t next_find, std::uint64_t slot_end);

// Tells that the patched copy was saved, and where.
void show_saved_box(QWidget* parent, const QString& saved_path);

// What may still help after a scan failed, and what is so already.
struct scan_remedies {
    bool without_extracting = false;  // a scan that carves only, without the finds' files
    bool another_folder = false;      // a scan that writes the finds into a folder the user picks
    bool text_shown = false;          // the image's text reached the strings tab all the same
};
enum class scan_remedy { none, without_extracting, another_folder };
// The error box of a scan that failed: names its image, gives the reason and offers the remedies;
// standing apart from other boxes as completion boxes do. Returns the remedy the user chose.
scan_remedy show_scan_failure_box(QWidget* parent, const QString& image, const QString& reason,
                                  const scan_remedies& remedies);
