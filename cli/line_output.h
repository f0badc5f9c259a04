#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace vesmar {

// Whole lines to a file descriptor, from any thread. Every write(2) holds only whole lines, at
// most 4 KiB of them unless one line is longer, so several processes sharing one pipe or file
// (xargs -P) never tear each other's lines.
class line_output {
public:
    explicit line_output(int fd) : fd_(fd) {}
    line_output(const line_output&) = delete;
    line_output& operator=(const line_output&) = delete;
    ~line_output() { flush(); }

    // line ends in a line feed.
    void write_line(std::string_view line);
    void flush();
    // Some write failed (a full disk, a closed pipe): what was written is incomplete.
    bool failed() const;

private:
    void write_buffer();  // with mutex_ held

    static constexpr std::size_t batch_bytes = 4096;
    const int fd_;
    mutable std::mutex mutex_;
    std::string buffer_;
    bool failed_ = false;
};

}  // namespace vesmar
