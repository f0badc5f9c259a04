/*
 * Asks where and how to save a find's replacement, then writes either the patched image or a BPS
 * or IPS patch to the chosen file. When the replacement sits in a slot, it first settles how far
 * the zero fill reaches, which may shorten the fill through end_fill_at. A cancel there returns
 * empty text before any file dialog opens. The dialog's default suffix follows whichever file type
 * the user selects. The write goes through write_file_atomically with synced durability, and the
 * chosen name is returned.
 */
#include "save_replacement.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include "dialogs.h"
#include "safe_write.h"
#include "slot_patch.h"

namespace {

// Gives the suffix the dialog adds to a name typed without one. Any filter other than the two
// patch filters, the patched image filter included, gives "bin".
QString suffix_for(const QString& filter) {
    if (filter == bps_patch_filter) {
        return QStringLiteral("bps");
    }
    if (filter == ips_patch_filter) {
        return QStringLiteral("ips");
    }
    return QStringLiteral("bin");
}

// Called only with one of the two patch filters, so any filter that is not BPS gets the IPS patch.
std::vector<std::uint8_t> patch_for(const QString& filter, const find_replacement& replacement) {
    return filter == bps_patch_filter ? replacement.bps_patch() : replacement.ips_patch();
}

// Stops the zero fill at the next find it would reach, unless the user chooses the whole slot;
// false when the user cancels.
bool settle_where_the_fill_ends(QWidget* parent, vesmar::slot_replacement& replacement,
                                const std::vector<std::uint64_t>& other_finds) {
    const std::optional<std::uint64_t> next = vesmar::first_find_in_fill(
        replacement.offset(), replacement.slot_size(), replacement.new_size(), other_finds);
    // An empty result means no other find lies where the fill would go, so there is nothing to
    // ask.
    if (!next) {
        return true;
    }
    // The question shows the next find and the slot's end, which is offset plus slot size: offset
    // 0x1000 with a slot of 0x200 gives 0x1200.
    switch (ask_where_the_fill_ends(parent, *next, replacement.offset() + replacement.slot_size())) {
        case fill_choice::stop_at_next_find:
            replacement.end_fill_at(*next);
            return true;
        case fill_choice::whole_slot:
            return true;
        case fill_choice::cancelled:
            return false;
    }
    // Reached only for a choice outside the three cases, and it counts as a cancel.
    return false;
}

}  // namespace

QString save_replacement(QWidget* parent, const QString& proposed_path, find_replacement& replacement,
                         const std::vector<std::uint64_t>& other_finds) {
    // With no slot, in_slot() is null and the file dialog opens at once.
    if (replacement.in_slot() != nullptr && !settle_where_the_fill_ends(parent, *replacement.in_slot(), other_finds)) {
        return {};
    }
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({patched_image_filter, bps_patch_filter, ips_patch_filter});
    // The patched image is the filter offered first, so the default suffix starts as "bin".
    dialog.setDefaultSuffix(suffix_for(patched_image_filter));
    if (!proposed_path.isEmpty()) {
        dialog.setDirectory(folder_of(proposed_path));
        dialog.selectFile(QFileInfo(proposed_path).fileName());
    }
    // Keeps the suffix in step with the user's file type, so a name typed under the BPS filter
    // gets ".bps".
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog](const QString& filter) { dialog.setDefaultSuffix(suffix_for(filter)); });
    // An accepted dialog that names no file is treated as a cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().value(0).isEmpty()) {
        return {};
    }
    const QString chosen = dialog.selectedFiles().value(0);
    // encodeName turns the name into the local file-system encoding before it becomes a path.
    const std::filesystem::path target = QFile::encodeName(chosen).toStdString();
    const QString filter = dialog.selectedNameFilter();
    // Through a temporary file renamed over the target: a failed save leaves the target as it
    // was, which matters most when the target is the loaded image itself.
    if (filter == bps_patch_filter || filter == ips_patch_filter) {
        vesmar::write_file_atomically(target, patch_for(filter, replacement), vesmar::durability::synced);
    } else {
        vesmar::write_file_atomically(target, replacement.patched_image(), vesmar::durability::synced);
    }
    // Returns the name as the dialog gave it, not the encoded path.
    return chosen;
}
