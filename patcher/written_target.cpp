#include "written_target.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include "crc32.h"
#include "text_spill.h"

namespace vesmar {

namespace {

// A copy from far back moves this much at a time; a short repeated stretch is laid out to about
// this length before it is appended, so that a run of one byte costs no call per byte.
constexpr std::size_t copy_chunk = std::size_t{64} << 10;

// How failures of the scratch file name it.
std::filesystem::path scratch_label() { return "scratch file in " + temporary_folder().string(); }

}  // namespace

written_target::written_target(std::uint64_t reach, std::uint64_t held_limit, const piece_sink& put)
    : put_(put),
      recent_(static_cast<std::size_t>(std::min(reach, held_limit))),
      piece_length_(static_cast<std::size_t>(std::clamp<std::uint64_t>(held_limit, 1, default_piece_length))) {
    if (reach > held_limit) {
        scratch_ = file_descriptor(
            open_unlinked_file(temporary_folder(), "cannot make a scratch file for a patch's result"));
    }
}

void written_target::append(std::span<const std::uint8_t> bytes) {
    crc_ = crc32_of(bytes, crc_);
    keep_recent(bytes);
    size_ += bytes.size();
    while (!bytes.empty()) {
        if (pending_.empty() && bytes.size() >= piece_length_) {
            hand_on(bytes.first(piece_length_));
            bytes = bytes.subspan(piece_length_);
            continue;
        }
        const std::size_t n = std::min(bytes.size(), piece_length_ - pending_.size());
        pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        bytes = bytes.subspan(n);
        if (pending_.size() == piece_length_) {
            flush();
        }
    }
}

void written_target::copy_back(std::uint64_t from, std::uint64_t length) {
    if (from >= size_) {
        throw std::logic_error("a copy from the result reads bytes not yet made");
    }
    const std::uint64_t distance = size_ - from;
    if (distance < copy_chunk) {
        // The copy repeats these bytes for as long as it runs. Laid out whole several times over,
        // they stay a whole number of repetitions, so each append starts where the last one ended.
        copied_.resize(static_cast<std::size_t>(distance));
        read_back(from, copied_);
        while (copied_.size() < length && copied_.size() * 2 <= copy_chunk) {
            const std::size_t n = copied_.size();
            copied_.resize(2 * n);
            std::memcpy(copied_.data() + n, copied_.data(), n);
        }
        while (length > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, copied_.size()));
            append(std::span<const std::uint8_t>(copied_).first(n));
            length -= n;
        }
        return;
    }
    while (length > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, copy_chunk));
        copied_.resize(n);
        read_back(from, copied_);
        append(copied_);
        from += n;
        length -= n;
    }
}

void written_target::finish() { flush(); }

void written_target::keep_recent(std::span<const std::uint8_t> bytes) {
    const std::size_t held = recent_.size();
    if (held == 0) {
        return;
    }
    const std::span<const std::uint8_t> tail = bytes.last(std::min(bytes.size(), held));
    const auto at = static_cast<std::size_t>((size_ + bytes.size() - tail.size()) % held);
    const std::size_t first = std::min(tail.size(), held - at);
    std::memcpy(recent_.data() + at, tail.data(), first);
    std::memcpy(recent_.data(), tail.data() + first, tail.size() - first);
}

void written_target::flush() {
    if (!pending_.empty()) {
        hand_on(pending_);
        pending_.clear();
    }
}

void written_target::hand_on(std::span<const std::uint8_t> piece) {
    put_(piece);
    errno = 0;
    if (scratch_.get() >= 0 && !write_whole_range(scratch_.get(), flushed_, piece)) {
        throw std::system_error(errno != 0 ? errno : ENOSPC, std::generic_category(), scratch_label().string());
    }
    flushed_ += piece.size();
}

// Bytes held in memory come from there; older ones have all been handed on, so the scratch file
// has them.
void written_target::read_back(std::uint64_t from, std::span<std::uint8_t> into) const {
    const std::size_t held = recent_.size();
    const std::uint64_t oldest_held = size_ - std::min<std::uint64_t>(size_, held);
    if (from < oldest_held) {
        if (scratch_.get() < 0) {
            throw std::logic_error("a copy reaches farther back than the result's reach");
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), oldest_held - from));
        read_range(scratch_.get(), from, into.first(n), scratch_label());
        from += n;
        into = into.subspan(n);
    }
    while (!into.empty()) {
        const auto at = static_cast<std::size_t>(from % held);
        const std::size_t n = std::min(into.size(), held - at);
        std::memcpy(into.data(), recent_.data() + at, n);
        from += n;
        into = into.subspan(n);
    }
}

}  // namespace vesmar
