/*
 * Shows pictures and sounds held in programs, icon files, WAD archives and raw pixel frames as
 * ordinary BMP and WAV members, and turns an edited member back into bytes for its old room.
 * members_within sends a container to the reader for its kind. That reader reads through a
 * range_reader, builds each member's file and asks a member_allowance before keeping it.
 * view_reader_for_scans and read_view_members differ only in that allowance and in how reads are
 * charged. Each member's stream_step records where it lies, its form and a holder offset, which
 * framed_content and view_palette later use to read it again. rebuild_view works the other way,
 * and mended_pe_checksum recomputes a program's checksum after a room is replaced.
 */
#include "views.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "dib.h"
#include "icon_directory.h"
#include "little_endian.h"
#include "pe_resources.h"
#include "rgba_bmp.h"
#include "wad.h"

namespace vesmar {

namespace {

// These are the first bytes of a program, read to learn its full length. The count is also part of
// the smallest budget a scan needs before it opens any container.
constexpr std::uint64_t pe_headers_read = 4096;
constexpr std::uint64_t wad_palette_length = std::tuple_size_v<wad_palette>;

// Whether one more member's file of that many bytes may be made, with those made before it: a
// container's members are held all at once, and a directory may name the same bytes many times.
using member_allowance = std::function<bool(std::uint64_t)>;

// Read a piece at a time, so that bytes are held no sooner than they are read: a length a header
// claims, which a reader with a budget refuses, costs nothing, however often the header is repeated.
std::vector<std::uint8_t> read_bytes(const range_reader& read, std::uint64_t offset, std::uint64_t length) {
    // A length of 3.5 MiB is read as 1, 1, 1 and 0.5 MiB, and the vector grows before each piece.
    // A reader that throws on one piece leaves the later pieces neither allocated nor read. A
    // length of zero reads nothing.
    constexpr std::uint64_t piece = std::uint64_t{1} << 20;
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t done = 0; done < length;) {
        const std::uint64_t n = std::min(piece, length - done);
        bytes.resize(static_cast<std::size_t>(done + n));
        read(offset + done, std::span<std::uint8_t>(bytes).subspan(static_cast<std::size_t>(done)));
        done += n;
    }
    return bytes;
}

// The form a resource of this type is seen in, or nothing for resources that hold no picture in
// a DIB (a PNG icon or a picture stored as data is found by its own magic).
std::optional<std::string> resource_form(const pe_resource& r) {
    switch (r.type) {
    case rt_bitmap: return "bitmap";
    case rt_icon: return "icon";
    case rt_cursor: return "cursor";
    default: return std::nullopt;
    }
}

// The file a resource's bytes make; an icon file's images are icons, with no hotspot before them
// even in a cursor file.
std::optional<std::vector<std::uint8_t>> resource_content(std::string_view form, bytes_view room) {
    if (form == "bitmap") {
        return bmp_file_for_dib(room);
    }
    if (form == "icon" || form == "cursor") {
        return bmp_file_for_icon(room, form == "cursor");
    }
    // Other forms have no content. view_content relies on this for program and icon-file steps.
    return std::nullopt;
}

std::vector<view_member> pe_members(std::uint64_t offset, const range_reader& read, std::uint64_t length,
                                    const member_allowance& may_make) {
    // members_within has ensured offset < length, so length - offset cannot wrap.
    const std::vector<std::uint8_t> headers = read_bytes(read, offset, std::min(pe_headers_read, length - offset));
    const std::optional<std::uint64_t> pe_bytes = pe_length(headers);
    if (!pe_bytes || *pe_bytes > longest_view_container) {
        return {};
    }
    // A program cut short is read only to its end, and the bound check below skips resources that
    // lie past those bytes.
    const std::vector<std::uint8_t> pe = read_bytes(read, offset, std::min(*pe_bytes, length - offset));
    std::vector<view_member> members;
    for (const pe_resource& r : read_pe_resources(pe)) {
        const std::optional<std::string> form = resource_form(r);
        // The check is written as r.size > size - r.offset so that a huge offset plus size cannot
        // wrap past it.
        if (!form || r.offset > pe.size() || r.size > pe.size() - r.offset) {
            continue;
        }
        const bytes_view room = bytes_view(pe).subspan(static_cast<std::size_t>(r.offset), r.size);
        std::optional<std::vector<std::uint8_t>> content = resource_content(*form, room);
        if (!content) {
            continue;
        }
        // This is break, not continue: once the allowance refuses one member, no later resource of
        // this program is made.
        if (!may_make(content->size())) {
            break;
        }
        // The name is type/name/language, and the holder is the program's own start offset.
        stream_step step{stream_kind::pe, offset + r.offset, r.size,
                         r.type_name + '/' + r.name + '/' + std::to_string(r.language), *form, offset};
        members.push_back({std::move(step), std::move(*content)});
    }
    return members;
}

// An icon or cursor file's images in DIB form, each a member named by its number and size (its
// PNG images are found by their own magic). Its directory, then its images, are read whole.
std::vector<view_member> icon_file_members(std::uint64_t offset, const range_reader& read, std::uint64_t length,
                                           const member_allowance& may_make) {
    // An icon file's header is 6 bytes with the image count at byte 4. Each directory entry is 16
    // bytes, with the image's size at byte 8 and its offset at byte 12.
    constexpr std::uint64_t header = 6, entry = 16, largest_icon_file = std::uint64_t{16} << 20;
    const std::uint64_t available = length - offset;
    if (available < header) {
        return {};
    }
    const std::vector<std::uint8_t> opening = read_bytes(read, offset, header);
    // There are at most 65535 entries, so the directory is at most 6 + 16 * 65535 = 1048566 bytes.
    const std::uint64_t directory = header + entry * read_u16_le(opening, 4);
    if (directory > available) {
        return {};
    }
    const std::vector<std::uint8_t> entries = read_bytes(read, offset, directory);
    std::uint64_t extent = directory;
    for (std::uint64_t at = header; at < directory; at += entry) {
        const std::size_t e = static_cast<std::size_t>(at);
        // The extent is the furthest end of any image, summed in 64 bits so two 32-bit fields
        // cannot wrap. With two entries the directory is 38 bytes; images at 38 for 1000 bytes and
        // at 1038 for 500 bytes give an extent of 1538.
        extent = std::max(extent, std::uint64_t{read_u32_le(entries, e + 12)} + read_u32_le(entries, e + 8));
    }
    // The whole file gives nothing if any image would end past the available bytes or past 16 MiB.
    if (extent > std::min(available, largest_icon_file)) {
        return {};
    }
    const std::vector<std::uint8_t> file = read_bytes(read, offset, extent);
    const std::optional<std::vector<icon_entry>> images = read_icon_directory(file);
    std::vector<view_member> members;
    // A directory that read_icon_directory rejects gives no members. Images are numbered from 1 in
    // directory order, as in 1/32x32.
    for (std::size_t i = 0; images && i < images->size(); ++i) {
        const icon_entry& image = (*images)[i];
        std::optional<std::vector<std::uint8_t>> content =
            image.png ? std::nullopt : bmp_file_for_icon(bytes_view(file).subspan(image.offset, image.size), false);
        if (!content) {
            continue;
        }
        if (!may_make(content->size())) {
            break;
        }
        const std::string name = std::to_string(i + 1) + '/' + std::to_string(image.width) + 'x' + std::to_string(image.height);
        members.push_back({{stream_kind::ico, offset + image.offset, image.size, name, "icon", offset}, std::move(*content)});
    }
    return members;
}

wad_palette palette_of(bytes_view bytes) {
    // A palette that does not read becomes a value-initialised palette instead of failing the
    // lump.
    return wad_palette_of(bytes).value_or(wad_palette{});
}

std::optional<std::vector<std::uint8_t>> bmp_of(const std::optional<wad_picture>& picture) {
    if (!picture) {
        return std::nullopt;
    }
    return bmp_file_for_rgba(picture->width, picture->height, picture->rgba);
}

std::optional<std::vector<std::uint8_t>> lump_content(std::string_view form, bytes_view room, bytes_view palette) {
    if (form == "sound") {
        return wav_for_dmx_sound(room);
    }
    // Sounds need no palette. Pictures and flats need a palette of full length, so an archive
    // without one gives them no content.
    if (palette.size() < wad_palette_length) {
        return std::nullopt;
    }
    if (form == "picture") {
        return bmp_of(decode_wad_picture(room, palette_of(palette)));
    }
    if (form == "flat") {
        return bmp_of(decode_flat(room, palette_of(palette)));
    }
    return std::nullopt;
}

std::string_view lump_form_name(lump_form form) {
    switch (form) {
    case lump_form::picture: return "picture";
    case lump_form::flat: return "flat";
    case lump_form::sound: return "sound";
    // Palettes and any other form map to an empty name, which wad_members skips.
    default: return {};
    }
}

std::vector<view_member> wad_members(std::uint64_t offset, const range_reader& read, std::uint64_t length,
                                     const member_allowance& may_make) {
    const std::uint64_t available = length - offset;
    if (available < wad_header_length) {
        return {};
    }
    const std::optional<wad_header> header = read_wad_header(read_bytes(read, offset, wad_header_length));
    // The length is computed in 64 bits so that a large lump count cannot wrap it.
    const std::uint64_t directory_length = header ? std::uint64_t{header->lumps} * wad_directory_entry_length : 0;
    // The bounds are written as subtractions so that the directory's offset plus its length cannot
    // wrap. Both are relative to the archive's start.
    if (!header || header->directory > available || directory_length > available - header->directory) {
        return {};
    }
    const std::vector<std::uint8_t> directory = read_bytes(read, offset + header->directory, directory_length);
    std::vector<wad_lump> lumps = read_wad_directory(directory, header->lumps, available);
    std::uint64_t extent = 0;
    // Every lump ends at or before extent, which keeps the subspans taken by bytes_of inside the
    // bytes read below.
    for (const wad_lump& lump : lumps) {
        extent = std::max(extent, lump.offset + lump.size);
    }
    // An archive with no lumps, or whose furthest lump ends past longest_view_container, gives no
    // members.
    if (lumps.empty() || extent > longest_view_container) {
        return {};
    }
    const std::vector<std::uint8_t> wad = read_bytes(read, offset, extent);
    const auto bytes_of = [&wad](const wad_lump& lump) {
        return bytes_view(wad).subspan(static_cast<std::size_t>(lump.offset), lump.size);
    };
    // Forms come from the lumps' own bytes. The first lump classified as a palette colours every
    // picture and flat.
    classify_lumps(lumps, bytes_of);
    const auto palette = std::find_if(lumps.begin(), lumps.end(), [](const wad_lump& l) { return l.form == lump_form::palette; });
    const bytes_view palette_bytes = palette == lumps.end() ? bytes_view{} : bytes_of(*palette);
    std::vector<view_member> members;
    for (const wad_lump& lump : lumps) {
        const std::string_view form = lump_form_name(lump.form);
        if (form.empty()) {
            continue;
        }
        std::optional<std::vector<std::uint8_t>> content = lump_content(form, bytes_of(lump), palette_bytes);
        if (!content) {
            continue;
        }
        if (!may_make(content->size())) {
            break;
        }
        // A member's holder is the palette's absolute offset, where view_palette reads it back. It
        // is 0 when the archive has no palette.
        const std::uint64_t palette_at = palette == lumps.end() ? 0 : offset + palette->offset;
        stream_step step{stream_kind::wad, offset + lump.offset, lump.size, lump.name, std::string(form), palette_at};
        members.push_back({std::move(step), std::move(*content)});
    }
    return members;
}

// Framed pixels are held four bytes each, twice (the pixels and their BMP): no more than a picture
// the decoders take.
constexpr std::uint64_t most_framed_pixels = std::uint64_t{64} << 20;

std::optional<std::vector<std::uint8_t>> raw_content(const stream_step& step, bytes_view room, bytes_view palette) {
    const std::optional<raw_frame> frame = parse_raw_frame(step.form);
    // The frame is parsed from the step's form string. A frame of more than 64 Mi pixels is
    // refused before any pixel is decoded.
    if (!frame || std::uint64_t{frame->width} * frame->height > most_framed_pixels) {
        return std::nullopt;
    }
    const std::vector<std::uint8_t> rgba = decode_raw_pixels(room, palette, *frame);
    return bmp_file_for_rgba(static_cast<int>(frame->width), static_cast<int>(frame->height), rgba);
}

// A member's new bytes in its room: zeros after them when they are shorter.
rebuilt_stream filling_room(std::vector<std::uint8_t> bytes, std::uint64_t room) {
    // In a 1000-byte room, 900 new bytes give length 900 followed by 100 zeros. 1100 new bytes
    // give over 100 and no bytes. An exact fit has over 0, so it counts as fitting.
    rebuilt_stream rebuilt;
    if (bytes.size() > room) {
        rebuilt.over = bytes.size() - room;
        return rebuilt;
    }
    rebuilt.length = bytes.size();
    bytes.resize(static_cast<std::size_t>(room), 0);
    rebuilt.bytes = std::move(bytes);
    return rebuilt;
}

wad_picture picture_from_bmp(bytes_view bmp) {
    // Only a BMP that rgba_of_bmp_file reads is taken back, and its left and top come back as
    // zero.
    std::optional<wad_picture> picture = rgba_of_bmp_file(bmp);
    if (!picture) {
        throw unrebuildable_stream("the new picture is no BMP this program wrote");
    }
    return std::move(*picture);
}

// A sound made back into DMX as the old lump was written: with the engine's 16 lead-in and 16
// lead-out bytes counted among its samples, or (as many tools write it) without; a sound of the
// same length then takes exactly the old room.
std::vector<std::uint8_t> rebuilt_sound(bytes_view old_room, bytes_view new_content) {
    constexpr std::size_t header = 8, lead = 16, count_at = 4, wav_data_length_at = 40;
    // The WAV is converted with no length limit. The old lump decides below whether the lead bytes
    // stay.
    std::vector<std::uint8_t> dmx = dmx_sound_for_wav(new_content, std::numeric_limits<std::size_t>::max());
    const std::optional<std::vector<std::uint8_t>> old_wav = wav_for_dmx_sound(old_room);
    if (!old_wav || old_wav->size() < wav_data_length_at + 4 || old_room.size() < header) {
        throw unrebuildable_stream("the old sound no longer reads");
    }
    // The old lump counted the lead bytes when its sample count, at byte 4, equals the old WAV's
    // data length, at byte 40, plus 32.
    const bool old_had_lead = read_u32_le(old_room, count_at) == read_u32_le(*old_wav, wav_data_length_at) + 2 * lead;
    // Otherwise the 16 bytes after the 8-byte header and the last 16 bytes are cut, and the count
    // drops by 32, so 1032 becomes 1000. A result too short to hold both leads is kept as it is.
    if (!old_had_lead && dmx.size() >= header + 2 * lead) {
        dmx.erase(dmx.end() - lead, dmx.end());
        dmx.erase(dmx.begin() + header, dmx.begin() + header + lead);
        const std::uint32_t count = read_u32_le(dmx, count_at) - 2 * lead;
        // The lowered count is written back little-endian, one byte at a time.
        for (std::size_t i = 0; i < 4; ++i) {
            dmx[count_at + i] = static_cast<std::uint8_t>(count >> (8 * i));
        }
    }
    return dmx;
}

std::vector<std::uint8_t> rebuilt_lump(const stream_step& step, bytes_view old_room, bytes_view new_content,
                                       bytes_view palette) {
    if (step.form == "sound") {
        return rebuilt_sound(old_room, new_content);
    }
    if (palette.size() < wad_palette_length) {
        throw unrebuildable_stream("the archive's palette is missing");
    }
    wad_picture picture = picture_from_bmp(new_content);
    if (step.form == "flat") {
        return encode_flat(picture, palette_of(palette));
    }
    const std::optional<wad_picture> old = decode_wad_picture(old_room, palette_of(palette));
    if (!old) {
        throw unrebuildable_stream("the old picture no longer reads");
    }
    // A BMP carries no offsets, so the new picture takes the old picture's left and top.
    picture.left = old->left;
    picture.top = old->top;
    return encode_wad_picture(picture, palette_of(palette), old_room.size());
}

std::vector<std::uint8_t> rebuilt_raw(const stream_step& step, bytes_view old_room, bytes_view new_content,
                                      bytes_view palette) {
    const std::optional<raw_frame> frame = parse_raw_frame(step.form);
    if (!frame) {
        throw unrebuildable_stream("its frame is not one this program reads: " + step.form);
    }
    const wad_picture picture = picture_from_bmp(new_content);
    // A raw frame has a fixed size, so the new picture must match its width and height exactly.
    if (picture.width != static_cast<int>(frame->width) || picture.height != static_cast<int>(frame->height)) {
        throw unrebuildable_stream("the new picture is not " + std::to_string(frame->width) + 'x' +
                                   std::to_string(frame->height));
    }
    return encode_raw_pixels(picture.rgba, palette, *frame, old_room);
}

std::vector<std::uint8_t> rebuilt_member(const stream_step& step, bytes_view old_room, bytes_view new_content,
                                         bytes_view palette) {
    switch (step.kind) {
    case stream_kind::pe:
        if (step.form == "bitmap") {
            return dib_from_bmp_file(new_content, old_room);
        }
        if (step.form == "icon" || step.form == "cursor") {
            return icon_from_bmp_file(new_content, old_room, step.form == "cursor");
        }
        break;
    case stream_kind::ico:
        // An icon file's images are always rebuilt as icons, never as cursors.
        return icon_from_bmp_file(new_content, old_room, false);
    case stream_kind::wad:
        return rebuilt_lump(step, old_room, new_content, palette);
    case stream_kind::raw:
        return rebuilt_raw(step, old_room, new_content, palette);
    default:
        break;
    }
    // Kinds and forms that have no rebuilder reach this line, such as a program resource of any
    // other form.
    throw unrebuildable_stream("it is no member this program makes again: " + step.form);
}

std::vector<view_member> members_within(stream_kind kind, std::uint64_t offset, const range_reader& read,
                                        std::uint64_t length, const member_allowance& may_make) {
    // Refusing offset >= length here lets every container reader compute length - offset without
    // wrapping.
    if (offset >= length) {
        return {};
    }
    switch (kind) {
    case stream_kind::pe: return pe_members(offset, read, length, may_make);
    case stream_kind::ico: return icon_file_members(offset, read, length, may_make);
    case stream_kind::wad: return wad_members(offset, read, length, may_make);
    default: return {};
    }
}

}  // namespace

view_reader view_reader_for_scans() {
    // The budget is set by the first call's length: the image's, as the scan reads its own first.
    auto left = std::make_shared<std::optional<std::uint64_t>>();
    return [left](stream_kind kind, std::uint64_t offset, const range_reader& read, std::uint64_t length) {
        // The budget is 4 bytes per byte of the first length, plus 64 MiB. A 100 MiB image allows
        // 464 MiB for all reads and member files together.
        constexpr std::uint64_t per_byte = 4, floor = std::uint64_t{64} << 20;
        if (!*left) {
            *left = per_byte * length + floor;
        }
        std::uint64_t spent = 0;
        const range_reader counted = [&](std::uint64_t at, std::span<std::uint8_t> into) {
            spent += into.size();
            read(at, into);
        };
        // With too little left to read both a program's headers and a WAD header, the container is
        // not opened at all.
        if (**left < pe_headers_read + wad_header_length) {
            return std::vector<view_member>{};
        }
        // A container's bytes are read whole; one that would take more than is left is read no
        // further and gives no members, what it read spent all the same.
        const range_reader within = [&](std::uint64_t at, std::span<std::uint8_t> into) {
            // A read that would pass the budget throws std::length_error, which is caught below.
            // Bytes already read stay spent.
            if (spent + into.size() > **left) {
                throw std::length_error("over the budget for containers");
            }
            counted(at, into);
        };
        // The members' files are held too: once they and the reads take all that is left, the
        // rest of the container's members are not made, nor any later container's (each would
        // make its first member only to leave it).
        const member_allowance may_make = [&](std::uint64_t n) {
            if (spent + n > **left) {
                // Spending everything that is left empties the budget, so every later call stops
                // at the check above.
                spent = **left;
                return false;
            }
            spent += n;
            return true;
        };
        std::vector<view_member> members;
        try {
            members = members_within(kind, offset, within, length, may_make);
        } catch (const std::length_error&) {
            // A container that goes over budget gives no members at all, including those made
            // before the read that failed.
            members.clear();
        }
        **left -= std::min(spent, **left);
        return members;
    };
}

std::vector<view_member> read_view_members(stream_kind kind, std::uint64_t offset, const range_reader& read,
                                           std::uint64_t length) {
    std::uint64_t made = 0;
    // No reads are counted here. Each call caps only the total size of the files it makes, at
    // longest_view_container, and nothing carries over between calls.
    return members_within(kind, offset, read, length, [&made](std::uint64_t n) {
        made += n;
        return made <= longest_view_container;
    });
}

std::optional<byte_range> view_palette(const stream_step& step) {
    if (step.kind == stream_kind::wad && step.form != "sound") {
        // A WAD picture or flat finds its palette at the holder that wad_members recorded. Sounds
        // have no palette.
        return byte_range{step.holder, wad_palette_length};
    }
    if (step.kind == stream_kind::raw) {
        const std::optional<raw_frame> frame = parse_raw_frame(step.form);
        if (frame && raw_palette_length(*frame) > 0) {
            // A raw frame's palette, when the frame has one, lies at the frame's own
            // palette_offset.
            return byte_range{frame->palette_offset, raw_palette_length(*frame)};
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> view_content(const stream_step& step, bytes_view room, bytes_view palette) {
    switch (step.kind) {
    case stream_kind::pe:
    // Program resources and icon-file images both become files according to their form.
    case stream_kind::ico: return resource_content(step.form, room);
    case stream_kind::wad: return lump_content(step.form, room, palette);
    case stream_kind::raw: return raw_content(step, room, palette);
    default: return std::nullopt;
    }
}

rebuilt_stream rebuild_view(const stream_step& step, bytes_view old_room, bytes_view new_content, bytes_view palette) {
    try {
        // Encoders report bad input with std::invalid_argument, which is turned into
        // unrebuildable_stream so that callers catch one type. A result that is too long comes
        // back with over set, not as an exception.
        return filling_room(rebuilt_member(step, old_room, new_content, palette), old_room.size());
    } catch (const std::invalid_argument& e) {
        throw unrebuildable_stream(e.what());
    }
}

std::optional<std::vector<std::uint8_t>> framed_content(const stream_step& step, const range_reader& read,
                                                        std::uint64_t length) {
    // The test checks at + n <= length without forming at + n, so it cannot wrap.
    const auto within = [length](std::uint64_t at, std::uint64_t n) { return at <= length && n <= length - at; };
    const std::optional<byte_range> palette = view_palette(step);
    // Before anything is read, the step must be a view kind with a nonzero length no longer than
    // longest_view_container, and both its room and its palette must lie inside the stream.
    if (!is_view_kind(step.kind) || step.length == 0 || step.length > longest_view_container ||
        !within(step.offset, step.length) || (palette && (palette->length > longest_view_container ||
                                                          !within(palette->offset, palette->length)))) {
        return std::nullopt;
    }
    const std::vector<std::uint8_t> room = read_bytes(read, step.offset, step.length);
    const std::vector<std::uint8_t> palette_bytes = palette ? read_bytes(read, palette->offset, palette->length)
                                                            : std::vector<std::uint8_t>{};
    return view_content(step, room, palette_bytes);
}

std::optional<checksum_edit> mended_pe_checksum(bytes_view pe, std::uint64_t room_offset, bytes_view new_room) {
    const std::optional<std::uint64_t> field = pe_checksum_offset(pe);
    if (!field || *field + 4 > pe.size() || room_offset > pe.size() || new_room.size() > pe.size() - room_offset) {
        return std::nullopt;
    }
    // A room over the field has its own bytes there, which a sum written after it would change.
    if (room_offset < *field + 4 && *field < room_offset + new_room.size()) {
        return std::nullopt;
    }
    // The field is little-endian. The top byte is made unsigned before its shift by 24, because a
    // byte promoted to int and shifted that far can pass int's range.
    const std::uint32_t kept = static_cast<std::uint32_t>(pe[*field] | pe[*field + 1] << 8 | pe[*field + 2] << 16) |
                               static_cast<std::uint32_t>(pe[*field + 3]) << 24;
    // A zero sum, or one that does not match the current bytes, is left alone, so only a checksum
    // that was correct is kept correct.
    if (kept == 0 || kept != pe_checksum(pe, *field)) {
        return std::nullopt;
    }
    // The sum is taken over a copy with the new room in place. The result is the four
    // little-endian bytes to write at the field.
    std::vector<std::uint8_t> patched(pe.begin(), pe.end());
    std::copy(new_room.begin(), new_room.end(), patched.begin() + static_cast<std::ptrdiff_t>(room_offset));
    const std::uint32_t sum = pe_checksum(patched, *field);
    return checksum_edit{*field, {static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8),
                                  static_cast<std::uint8_t>(sum >> 16), static_cast<std::uint8_t>(sum >> 24)}};
}

std::optional<std::uint64_t> program_length(bytes_view headers) {
    const std::optional<std::uint64_t> length = pe_length(headers);
    // This is the same bound that pe_members puts on a program's length.
    return length && *length <= longest_view_container ? length : std::nullopt;
}

stream_step raw_view_step(std::uint64_t offset, const raw_frame& frame) {
    // The form is describe_raw_frame's text, which raw_content, rebuilt_raw and view_palette parse
    // back with parse_raw_frame. The holder is 0 because a raw palette is found through the frame.
    return {stream_kind::raw, offset, raw_frame_length(frame), {}, describe_raw_frame(frame), 0};
}

}  // namespace vesmar
