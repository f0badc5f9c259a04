#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <system_error>

#include "image_file.h"

namespace vesmar {

// A file could not be written where it was to go: a failure of the target or its folder (no right
// to write, no room, something else in its place), never one of the bytes' own source.
class write_error : public std::system_error {
public:
    using std::system_error::system_error;
};

enum class durability {
    quick,   // no fsync: extraction writes many small files and a crash loses nothing of the user's
    synced,  // flushed to the disk before it replaces the target: a file the user saves
};

// Writes a whole file under a temporary name in the target's folder and renames it into place, so
// the target is either complete or untouched. Throws write_error naming the path on failure,
// leaving no temporary file behind.
//
// A synced write is a user's save and obeys the user's rights as a plain write would: a target the
// user may not write is refused with the system's error text; one that may be written but cannot
// be replaced (the user may not add to its folder, or a sticky folder forbids the rename) is
// rewritten in place; a pipe or a device takes the bytes as they come. It writes through a
// symbolic link to the file it names and keeps an existing target's permissions, and, where the
// user may give it away (root), its owner and group; setuid and setgid stay only on a file whose
// owner and group are exactly the old one's.
void write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                           durability how = durability::quick);

// The bytes of a file too large to hold, handed over in pieces: produce calls put once per piece,
// in order, size bytes in all.
struct byte_stream {
    std::uint64_t size = 0;
    std::function<void(const piece_sink& put)> produce;
};

// The same safe write, its bytes coming in pieces. A stream that hands over more or fewer than its
// size, or throws, leaves the target untouched where a temporary file was used.
void write_file_atomically(const std::filesystem::path& path, const byte_stream& bytes,
                           durability how = durability::quick);

// Writes every byte to an open file or pipe, as far as it has come. Throws std::system_error
// naming name.
void write_all(int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& name);

// The quick write of a file named name inside the open folder folder_fd, every step relative to
// that descriptor, so that nothing done to the folder's path meanwhile (a rename, a link put in its
// place) can move the write elsewhere. shown labels failures. The same whole-or-nothing promise.
void write_file_in_folder(int folder_fd, const std::string& name, const byte_stream& bytes,
                          const std::filesystem::path& shown);

// One file's write under a temporary name, counted for as long as this lives, so that
// stop_writing_files waits for it to end; once the program is ending, making one throws
// write_error (ECANCELED) and no temporary file is begun.
class temporary_write {
public:
    explicit temporary_write(const std::filesystem::path& shown);
    temporary_write(const temporary_write&) = delete;
    temporary_write& operator=(const temporary_write&) = delete;
    ~temporary_write();
};

// For a program about to end at once (std::_Exit): waits until every file being written through a
// temporary name is whole under its own name or removed, a write stopping at its next piece, and
// makes every later such write fail with ECANCELED, so that no temporary file outlives the program.
void stop_writing_files();

}  // namespace vesmar
