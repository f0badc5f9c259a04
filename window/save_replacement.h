#pragma once

#include <cstdint>
#include <vector>

#include <QString>

#include "find_replacement.h"

class QWidget;

// The names of the save dialog's file types after a replacement, in the order it offers them.
inline const QString patched_image_filter = QStringLiteral("Patched image (*)");
inline const QString bps_patch_filter = QStringLiteral("BPS patch (*.bps)");
inline const QString ips_patch_filter = QStringLiteral("IPS patch (*.ips)");

// Asks where to save a replacement, proposing proposed_path, and saves it there: the patched copy
// itself, or a BPS or IPS patch that turns the find's image into it. When the slot's zero fill
// would reach another find of the image (other_finds: the offsets of the image's other finds, as
// its scan listed them), it first asks whether the fill stops there, as it does by default; a find
// inside streams has no such fill, its rebuilt stream owning its whole room. Returns the saved
// path, or empty text when the user cancels.
// Throws with the reason when the image cannot be read, the patch cannot say the change (IPS at or
// past 16 MiB), a rebuilt stream does not fit its room or the file cannot be written; nothing is
// then left at the target.
QString save_replacement(QWidget* parent, const QString& proposed_path, find_replacement& replacement,
                         const std::vector<std::uint64_t>& other_finds);
