#include "nested_replacement.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "crc32.h"
#include "patch_formats.h"
#include "repack.h"
#include "slot_patch.h"
#include "unpack.h"
#include "views.h"
#include "zip_directory.h"

namespace vesmar {

namespace {

// See slot_replacement: a patch's window starts a few bytes before the first change.
constexpr std::uint64_t window_before_change = 4;

user_text over_room_text(const stream_step& step, std::uint64_t over) {
    const std::string by = std::to_string(over);
    const std::string room = std::to_string(step.length);
    const std::string headline = is_view_kind(step.kind) ? "הקובץ לא נכנס!\n" : "הקובץ לא נכנס אחרי הדחיסה!\n";
    return {headline + stream_in_hebrew_words(step) + " ארוך ב-" + by + " בתים מהמקום שלו (" + room +
                ")\nנסה תמונה קטנה יותר או עם פחות צבעים",
            "the rebuilt " + stream_in_words(step) + " is " + by + " bytes longer than its room of " + room +
                " bytes; a smaller picture, or one with fewer colours, may fit"};
}

user_text stream_lost_text(const stream_step& step) {
    return {stream_in_hebrew_words(step) + " כבר לא נפתח כפי שנסרק; ייתכן שהקובץ השתנה מאז הסריקה",
            "the " + stream_in_words(step) + " no longer opens as it was scanned; the image may have changed since"};
}

// what: the bytes named with where they start ("the slot at 40").
user_text outside_text(const std::string& what, const std::string& what_hebrew, std::uint64_t length,
                       std::uint64_t holder) {
    const std::string size = std::to_string(length);
    const std::string end = std::to_string(holder);
    return {"מחוץ לטווח: " + what_hebrew + " + גודל " + size + " חורג מ-" + end + " הבתים שמכילים אותו",
            "out of range: " + what + " + size " + size + " runs past the " + end + " bytes that hold it"};
}

user_text unrebuildable_text(const stream_step& step, const std::string& reason) {
    return {"אי אפשר לבנות מחדש את " + stream_in_hebrew_words(step) + " (" + reason + ")",
            "the " + stream_in_words(step) + " cannot be built again: " + reason};
}

void check_within(const stream_step& step, std::uint64_t holder) {
    if (step.offset > holder || step.length > holder - step.offset) {
        throw patch_error(outside_text(stream_in_words(step), stream_in_hebrew_words(step), step.length, holder));
    }
}

// The content the stream in room opens to, which must be the whole room as the scan saw it; a
// view's, the file its bytes make with the palette it names.
std::vector<std::uint8_t> content_of(const stream_step& step, bytes_view room, bytes_view palette) {
    if (is_view_kind(step.kind)) {
        std::optional<std::vector<std::uint8_t>> content = view_content(step, room, palette);
        if (!content) {
            throw patch_error(stream_lost_text(step));
        }
        return std::move(*content);
    }
    opened_stream opened = open_stream_here(step.kind, room);
    if (opened.outcome != stream_outcome::opened || opened.length != room.size()) {
        throw patch_error(stream_lost_text(step));
    }
    return std::move(opened.content);
}

// The new bytes over the slot of content and zeros after them; a slot that is all of the content
// makes it exactly the new bytes, as a member that is one picture. Gives what it left as it was.
// A member file (the file a view's bytes make) is made back into the member's own layout: a new one
// of any length may take its place, as long as that layout holds it.
unchanged_ends lay_over_slot(std::vector<std::uint8_t>& content, std::uint64_t at, std::uint64_t size,
                             std::span<const std::uint8_t> new_bytes, bool member_file) {
    const bool whole = at == 0 && size == content.size();
    if (new_bytes.size() > size && !(member_file && whole)) {
        throw patch_error(too_big_text(size, new_bytes.size()));
    }
    if (at > content.size() || size > content.size() - at) {
        throw patch_error(
            outside_text("the slot at " + std::to_string(at), "המקום במיקום " + std::to_string(at), size, content.size()));
    }
    if (whole) {
        content.assign(new_bytes.begin(), new_bytes.end());
        return {};
    }
    std::copy(new_bytes.begin(), new_bytes.end(), content.begin() + static_cast<std::ptrdiff_t>(at));
    std::fill_n(content.begin() + static_cast<std::ptrdiff_t>(at + new_bytes.size()), size - new_bytes.size(), 0);
    return {at, content.size() - at - size};
}

// The stream of step built again around content into the room it had, checked by opening it.
// A view is made anew in its own layout, which may hold less than the new file (a palette's
// colours): it must still make a file, not this one.
rebuilt_stream rebuilt_into_room(const stream_step& step, bytes_view old_room, bytes_view content,
                                 unchanged_ends unchanged, bytes_view palette) {
    rebuilt_stream rebuilt;
    try {
        rebuilt = is_view_kind(step.kind) ? rebuild_view(step, old_room, content, palette)
                                          : rebuild_stream(step.kind, old_room, content, unchanged);
    } catch (const unrebuildable_stream& e) {
        throw patch_error(unrebuildable_text(step, e.what()));
    }
    if (!rebuilt.fits()) {
        throw patch_error(over_room_text(step, rebuilt.over));
    }
    if (is_view_kind(step.kind)) {
        if (!view_content(step, rebuilt.bytes, palette)) {
            throw patch_error(unrebuildable_text(step, "the rebuilt member does not read as one"));
        }
        return rebuilt;
    }
    const opened_stream reopened = open_stream_here(step.kind, rebuilt.bytes);
    if (reopened.outcome != stream_outcome::opened || reopened.length != rebuilt.length ||
        !std::equal(reopened.content.begin(), reopened.content.end(), content.begin(), content.end())) {
        throw patch_error(unrebuildable_text(step, "the rebuilt stream does not open to the new content"));
    }
    return rebuilt;
}

// Gives a zip member's directory entry in holder, the bytes the member lies in, its new sums;
// gives where the change to holder ends (the member's room, when no directory names it).
std::uint64_t mend_directory_in(std::vector<std::uint8_t>& holder, const stream_step& member,
                                const zip_member_sums& sums) {
    const byte_reader read_holder = [&holder](std::uint64_t at, std::span<std::uint8_t> into) {
        std::memcpy(into.data(), holder.data() + at, into.size());
    };
    const std::uint64_t after_member = member.offset + member.length;
    const auto entry = find_directory_entry(read_holder, holder.size(), member.offset, after_member);
    if (!entry) {
        return after_member;
    }
    const auto bytes = directory_sums(sums);
    const std::uint64_t at = *entry + directory_sums_at;
    std::copy(bytes.begin(), bytes.end(), holder.begin() + static_cast<std::ptrdiff_t>(at));
    return at + bytes.size();
}

// The checksum of the resource's program, which starts in holder (the bytes it lies in, as they
// were), mended there for new_room when it was right before. Gives where the change to holder
// starts: the checksum field, or the resource's room when the checksum is left as it was.
std::uint64_t mend_checksum_in(std::vector<std::uint8_t>& holder, const stream_step& resource, bytes_view new_room) {
    if (resource.holder > holder.size() || resource.offset < resource.holder) {
        return resource.offset;
    }
    const bytes_view from_program = bytes_view(holder).subspan(static_cast<std::size_t>(resource.holder));
    const std::optional<std::uint64_t> length = program_length(from_program);
    if (!length || *length > from_program.size()) {
        return resource.offset;
    }
    const std::optional<checksum_edit> edit = mended_pe_checksum(from_program.first(static_cast<std::size_t>(*length)),
                                                                 resource.offset - resource.holder, new_room);
    if (!edit) {
        return resource.offset;
    }
    const std::uint64_t at = resource.holder + edit->at;
    std::copy(edit->bytes.begin(), edit->bytes.end(), holder.begin() + static_cast<std::ptrdiff_t>(at));
    return std::min(at, resource.offset);
}

// The streams of a chain opened one within another: contents[i] is what streams[i] opens to, and
// streams[i + 1] lies within it; palettes[i] the palette a view names, from the bytes that hold it.
struct opened_chain {
    std::vector<std::uint8_t> outer_room;
    std::vector<std::vector<std::uint8_t>> contents;
    std::vector<std::vector<std::uint8_t>> palettes;

    std::span<std::uint8_t> room_of(std::size_t i, const stream_path& streams) {
        if (i == 0) {
            return outer_room;
        }
        return std::span<std::uint8_t>(contents[i - 1]).subspan(streams[i].offset, streams[i].length);
    }
};

// Opens the chain in the image (fd, length long); contents the caller opened already are taken
// over (empty: every stream is opened here).
opened_chain open_chain(int fd, const std::filesystem::path& path, std::uint64_t length, const stream_path& streams,
                        std::vector<std::vector<std::uint8_t>> contents) {
    check_within(streams.front(), length);
    opened_chain chain;
    chain.outer_room.resize(static_cast<std::size_t>(streams.front().length));
    read_range(fd, streams.front().offset, chain.outer_room, path);
    const std::size_t depth = streams.size();
    const bool opened_here = contents.empty();
    chain.contents = std::move(contents);
    chain.contents.resize(depth);
    chain.palettes.resize(depth);
    for (std::size_t i = 0; i < depth; ++i) {
        const std::uint64_t holder = i == 0 ? length : chain.contents[i - 1].size();
        if (i > 0) {
            check_within(streams[i], holder);
        }
        if (const std::optional<byte_range> palette = view_palette(streams[i])) {
            check_within({streams[i].kind, palette->offset, palette->length, "palette", {}, 0}, holder);
            std::vector<std::uint8_t>& bytes = chain.palettes[i];
            bytes.resize(static_cast<std::size_t>(palette->length));
            if (i == 0) {
                read_range(fd, palette->offset, bytes, path);
            } else {
                std::copy_n(chain.contents[i - 1].begin() + static_cast<std::ptrdiff_t>(palette->offset), bytes.size(),
                            bytes.begin());
            }
        }
        if (opened_here) {
            chain.contents[i] = content_of(streams[i], chain.room_of(i, streams), chain.palettes[i]);
        }
    }
    return chain;
}

}  // namespace

std::vector<std::uint8_t> read_nested_slot(const std::filesystem::path& image, const stream_path& streams,
                                           std::uint64_t inner_offset, std::uint64_t size) {
    if (streams.empty()) {
        throw std::invalid_argument("a nested slot lies in streams");
    }
    std::uint64_t length = 0;
    const file_descriptor fd = open_regular_file(image, length);
    const std::vector<std::uint8_t> content = std::move(open_chain(fd.get(), image, length, streams, {}).contents.back());
    if (inner_offset > content.size() || size > content.size() - inner_offset) {
        throw patch_error(outside_text("the slot at " + std::to_string(inner_offset), "המקום במיקום " + std::to_string(inner_offset), size,
                                        content.size()));
    }
    const auto from = content.begin() + static_cast<std::ptrdiff_t>(inner_offset);
    return {from, from + static_cast<std::ptrdiff_t>(size)};
}

// A program is read whole to judge its checksum, at most longest_view_container of it.
void nested_replacement::mend_checksum_in_image(const stream_step& resource, bytes_view new_room) {
    constexpr std::uint64_t headers_read = 4096;
    if (resource.holder >= length_ || resource.offset < resource.holder) {
        return;
    }
    std::vector<std::uint8_t> program(static_cast<std::size_t>(std::min(headers_read, length_ - resource.holder)));
    read_range(fd_.get(), resource.holder, program, path_);
    const std::optional<std::uint64_t> length = program_length(program);
    if (!length || *length > length_ - resource.holder) {
        return;
    }
    program.resize(static_cast<std::size_t>(*length));
    read_range(fd_.get(), resource.holder, program, path_);
    if (const std::optional<checksum_edit> edit = mended_pe_checksum(program, resource.offset - resource.holder, new_room)) {
        checksum_edit_.emplace(resource.holder + edit->at, edit->bytes);
    }
}

// A member without a directory that names it is mended in itself only: tools that read the local
// headers (a stream's reader, unzip's recovery) still find it whole.
void nested_replacement::mend_directory_in_image(const stream_step& member, const zip_member_sums& sums) {
    const byte_reader read_image = [this](std::uint64_t at, std::span<std::uint8_t> into) {
        read_range(fd_.get(), at, into, path_);
    };
    if (const auto entry = find_directory_entry(read_image, length_, member.offset, member.offset + member.length)) {
        directory_edit_.emplace(*entry + directory_sums_at, directory_sums(sums));
    }
}

nested_replacement::nested_replacement(const std::filesystem::path& image, const stream_path& streams,
                                       std::uint64_t inner_offset, std::uint64_t slot_size,
                                       std::span<const std::uint8_t> new_bytes, std::size_t piece_length)
    : nested_replacement(image, streams, {}, inner_offset, slot_size, new_bytes, piece_length) {}

nested_replacement::nested_replacement(const std::filesystem::path& image, const stream_path& streams,
                                       std::vector<std::vector<std::uint8_t>> contents, std::uint64_t inner_offset,
                                       std::uint64_t slot_size, std::span<const std::uint8_t> new_bytes,
                                       std::size_t piece_length)
    : path_(image), streams_(streams), inner_offset_(inner_offset), slot_size_(slot_size),
      new_size_(new_bytes.size()), piece_length_(piece_length) {
    if (streams_.empty() || (!contents.empty() && contents.size() != streams_.size())) {
        throw std::invalid_argument("a nested replacement needs the streams its slot lies in, and their contents if any");
    }
    fd_ = open_regular_file(image, length_);
    const bool member_file = is_view_kind(streams_.back().kind);
    if (new_size_ > slot_size_ && !member_file) {
        throw patch_error(too_big_text(slot_size_, new_size_));  // before a stream is opened
    }
    opened_chain chain = open_chain(fd_.get(), path_, length_, streams_, std::move(contents));
    std::vector<std::uint8_t>& outer_room = chain.outer_room;
    const std::size_t depth = streams_.size();
    const auto room_of = [&](std::size_t i) { return chain.room_of(i, streams_); };
    std::vector<std::vector<std::uint8_t>>& palettes = chain.palettes;
    std::vector<std::vector<std::uint8_t>>& opened = chain.contents;
    unchanged_ends unchanged = lay_over_slot(opened.back(), inner_offset_, slot_size_, new_bytes, member_file);

    for (std::size_t i = depth; i-- > 0;) {
        const stream_step& step = streams_[i];
        rebuilt_stream rebuilt = rebuilt_into_room(step, room_of(i), opened[i], unchanged, palettes[i]);
        if (i == 0) {
            if (step.kind == stream_kind::zip) {
                mend_directory_in_image(step, rebuilt.member);
            } else if (step.kind == stream_kind::pe) {
                mend_checksum_in_image(step, rebuilt.bytes);
            }
            outer_room = std::move(rebuilt.bytes);
            break;
        }
        std::uint64_t changed_start = step.offset;
        if (step.kind == stream_kind::pe) {
            changed_start = mend_checksum_in(opened[i - 1], step, rebuilt.bytes);
        }
        std::copy(rebuilt.bytes.begin(), rebuilt.bytes.end(), room_of(i).begin());
        std::uint64_t changed_end = step.offset + step.length;
        if (step.kind == stream_kind::zip) {
            changed_end = std::max(changed_end, mend_directory_in(opened[i - 1], step, rebuilt.member));
        }
        unchanged = {changed_start, opened[i - 1].size() - changed_end};
    }
    room_ = std::move(outer_room);
}

std::vector<nested_replacement::image_edit> nested_replacement::edits() const {
    std::vector<image_edit> list{{offset(), room_}};
    if (directory_edit_) {
        list.push_back({directory_edit_->first, directory_edit_->second});
    }
    if (checksum_edit_) {
        list.push_back({checksum_edit_->first, checksum_edit_->second});
    }
    return list;
}

void nested_replacement::read_patched(
    std::uint64_t from, std::uint64_t length,
    const std::function<void(std::span<const std::uint8_t>, std::span<const std::uint8_t>)>& visit) const {
    const std::vector<image_edit> list = edits();
    std::vector<std::uint8_t> patched;
    std::uint64_t at = from;
    read_range_in_pieces(fd_.get(), from, length, path_, [&](std::span<const std::uint8_t> piece) {
        const std::uint64_t end = at + piece.size();
        bool changed = false;
        for (const image_edit& edit : list) {
            const std::uint64_t edit_from = std::max(at, edit.at);
            const std::uint64_t edit_to = std::min(end, edit.at + edit.bytes.size());
            if (edit_from >= edit_to) {
                continue;
            }
            if (!changed) {
                patched.assign(piece.begin(), piece.end());
                changed = true;
            }
            std::memcpy(patched.data() + (edit_from - at), edit.bytes.data() + (edit_from - edit.at), edit_to - edit_from);
        }
        visit(piece, changed ? std::span<const std::uint8_t>(patched) : piece);
        at = end;
    }, piece_length_);
}

byte_stream nested_replacement::patched_image() const {
    return {length_, [this](const piece_sink& put) {
                read_patched(0, length_, [&](std::span<const std::uint8_t>, std::span<const std::uint8_t> patched) {
                    put(patched);
                });
            }};
}

std::uint64_t nested_replacement::window_offset() const {
    const std::uint64_t first_change = checksum_edit_ ? std::min(offset(), checksum_edit_->first) : offset();
    return first_change - std::min(first_change, window_before_change);
}

// The changed part of the image: from just before the room to the end of the last change, the
// directory entry when it was mended (the archive's bytes between are held too).
std::uint64_t nested_replacement::window_end() const {
    std::uint64_t end = offset() + room();
    if (directory_edit_) {
        end = std::max(end, directory_edit_->first + directory_edit_->second.size());
    }
    if (checksum_edit_) {
        end = std::max(end, checksum_edit_->first + checksum_edit_->second.size());
    }
    return end;
}

std::vector<std::uint8_t> nested_replacement::bps_patch() const {
    return bps_patch_of(pieces(), length_, window_offset(), window_end());
}

std::vector<std::uint8_t> nested_replacement::ips_patch() const {
    return ips_patch_of(pieces(), length_, window_offset(), window_end());
}

patched_pieces nested_replacement::pieces() const {
    return [this](std::uint64_t from, std::uint64_t length, const piece_visit& visit) { read_patched(from, length, visit); };
}

}  // namespace vesmar
