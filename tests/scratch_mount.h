#pragma once

// A small tmpfs of the test's own, for faults only a real file system shows: a full disk, a
// read-only folder. Needs root; where mounting is refused the test is skipped.
#include <string>

#include <sys/mount.h>

#include "fixtures.h"

namespace fixtures {

class scratch_mount {
public:
    explicit scratch_mount(const std::string& size) {
        mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    scratch_mount(const scratch_mount&) = delete;
    scratch_mount& operator=(const scratch_mount&) = delete;
    ~scratch_mount() {
        if (mounted_) {
            ::umount2(dir_.path().c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }
    bool make_read_only() {
        return ::mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(std::string_view name) const { return dir_ / name; }

private:
    temp_dir dir_;
    bool mounted_ = false;
};

}  // namespace fixtures
