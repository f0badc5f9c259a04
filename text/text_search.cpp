#include "text_search.h"

#include <cstring>

namespace {

// Lines are searched in slices of about this size, so a cancelled search stops soon.
constexpr std::size_t slice_size = 4 << 20;

// Searches whole lines that lie one after another in memory, starting at text position base.
class line_searcher {
public:
    line_searcher(const text_pattern& pattern, const std::atomic<bool>& cancelled, std::vector<search_hit>& hits)
        : pattern_(pattern), cancelled_(cancelled), hits_(hits) {}

    void search(std::string_view lines, std::uint64_t base) {
        while (!lines.empty() && !cancelled_.load(std::memory_order_relaxed)) {
            const std::size_t cut = slice_end(lines);
            search_slice(lines.substr(0, cut), base);
            const std::size_t next = std::min(cut + 1, lines.size());  // past the line feed
            lines.remove_prefix(next);
            base += next;
        }
    }

private:
    // The end of the last whole line within the first slice_size bytes, or of the first line.
    static std::size_t slice_end(std::string_view lines) {
        if (lines.size() <= slice_size) {
            return lines.size();
        }
        const void* nl = memrchr(lines.data(), '\n', slice_size);
        if (nl == nullptr) {
            nl = std::memchr(lines.data() + slice_size, '\n', lines.size() - slice_size);
        }
        return nl == nullptr ? lines.size() : static_cast<std::size_t>(static_cast<const char*>(nl) - lines.data());
    }

    void search_slice(std::string_view slice, std::uint64_t base) {
        std::size_t from = 0;
        std::size_t begin = 0;
        std::size_t end = 0;
        while (pattern_.find(slice, from, begin, end)) {
            hits_.push_back({base + begin, end - begin});
            from = end;
            if ((hits_.size() & 0xFFFF) == 0 && cancelled_.load(std::memory_order_relaxed)) {
                return;
            }
        }
    }

    const text_pattern& pattern_;
    const std::atomic<bool>& cancelled_;
    std::vector<search_hit>& hits_;
};

}  // namespace

std::vector<search_hit> find_all(const text_pieces& pieces, const text_pattern& pattern,
                                 const std::atomic<bool>& cancelled) {
    std::vector<search_hit> hits;
    if (!pattern.error().empty()) {
        return hits;
    }
    line_searcher searcher(pattern, cancelled, hits);
    // A line that runs across pieces is put together here, the only bytes the search copies.
    std::string line;
    std::uint64_t line_pos = 0;
    std::uint64_t pos = 0;
    for (const text_piece& piece : pieces) {
        std::string_view bytes = piece.view();
        const void* first_nl = std::memchr(bytes.data(), '\n', bytes.size());
        if (first_nl == nullptr) {
            line.append(bytes);
            pos += bytes.size();
            continue;
        }
        const auto head = static_cast<std::size_t>(static_cast<const char*>(first_nl) - bytes.data());
        line.append(bytes.substr(0, head));
        searcher.search(line, line_pos);
        line.clear();
        bytes.remove_prefix(head + 1);
        const std::uint64_t body_pos = pos + head + 1;
        const void* last_nl = memrchr(bytes.data(), '\n', bytes.size());
        const std::size_t body = last_nl == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(last_nl) - bytes.data());
        if (last_nl != nullptr) {
            searcher.search(bytes.substr(0, body), body_pos);
            bytes.remove_prefix(body + 1);
        }
        line_pos = pos + piece.size() - bytes.size();
        line.assign(bytes);
        pos += piece.size();
        if (cancelled.load(std::memory_order_relaxed)) {
            return hits;
        }
    }
    searcher.search(line, line_pos);
    return hits;
}
