#pragma once

// Points TMPDIR, where the program makes its temporary files, at a folder of the test's choosing.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace fixtures {

// Points TMPDIR at a folder for as long as it lives.
class scoped_tmpdir {
public:
    explicit scoped_tmpdir(const std::filesystem::path& folder) {
        if (const char* old = std::getenv("TMPDIR")) {
            old_ = old;
        }
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    scoped_tmpdir(const scoped_tmpdir&) = delete;
    scoped_tmpdir& operator=(const scoped_tmpdir&) = delete;
    ~scoped_tmpdir() {
        if (old_) {
            ::setenv("TMPDIR", old_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

private:
    std::optional<std::string> old_;
};

}  // namespace fixtures
