/*
 * Collects whole lines in a buffer under one mutex and passes them to write(2) in batches of about
 * 4096 bytes. write_buffer resends partial writes, retries on EINTR and stops for good after a
 * failed write.
 */
#include "line_output.h"

#include <cerrno>

#include <unistd.h>

namespace vesmar {

void line_output::write_line(std::string_view line) {
    const std::lock_guard lock(mutex_);
    // Sending the buffer first keeps each write at or under the batch size, unless a single line
    // is longer than the batch.
    if (!buffer_.empty() && buffer_.size() + line.size() > batch_bytes) {
        write_buffer();
    }
    buffer_ += line;
    if (buffer_.size() >= batch_bytes) {
        write_buffer();
    }
}

void line_output::flush() {
    const std::lock_guard lock(mutex_);
    write_buffer();
}

bool line_output::failed() const {
    const std::lock_guard lock(mutex_);
    return failed_;
}

void line_output::write_buffer() {
    std::string_view rest = buffer_;
    while (!rest.empty() && !failed_) {
        const ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            failed_ = true;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    buffer_.clear();
}

}  // namespace vesmar
