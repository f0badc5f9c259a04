#pragma once

#include <filesystem>

#include <QImage>
#include <QSize>

namespace vesmar {

// The picture in an extracted file, to show: decoded in a decoder helper under a find's limits
// (decode_sandbox.h) and handed back as plain pixels (picture_pixels.h), fitted into box unless box
// is empty. The extraction folder may be one that others can write into, so what lies there is as
// untrusted as the image: none of it reaches a decoder in the window's process. A null image when
// the file is not a regular file, is longer than any PNG of a decodable picture, does not decode
// whole, or no helper starts.
QImage decode_extracted_picture(const std::filesystem::path& file, QSize box = {});

// Starts a helper for pictures fitted into box ahead of need, without waiting for it.
void start_picture_viewer(QSize box);

}  // namespace vesmar
