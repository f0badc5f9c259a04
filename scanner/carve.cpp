#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "byte_masks.h"
#include "carve_internal.h"
#include "signatures.h"

namespace vesmar {

namespace {

bool magic_at(bytes_view data, std::uint64_t pos, std::string_view magic) {
    return magic.size() <= data.size() - pos && std::memcmp(data.data() + pos, magic.data(), magic.size()) == 0;
}

// The size field of a BMP at pos, little-endian; bytes past the end of the image count as 0.
std::uint64_t bmp_size_field(bytes_view data, std::uint64_t pos) {
    std::uint64_t size = 0;
    for (std::uint64_t i = 0; i < 4 && pos + 2 + i < data.size(); ++i) {
        size |= static_cast<std::uint64_t>(data[pos + 2 + i]) << (8 * i);
    }
    return size;
}

}  // namespace

magic_sweep::magic_sweep(simd_level level, std::size_t cap) : mask_of_(magic_mask_for(level)), cap_(cap) {}

void magic_sweep::add(std::size_t s, std::uint64_t offset, std::uint64_t end) {
    if (overflowed_[s]) {
        return;
    }
    std::vector<candidate>& list = candidates_[s];
    if (list.size() == cap_) {
        overflowed_[s] = true;  // too many to keep: this pass searches on its own
        std::vector<candidate>().swap(list);
        first_pending_[s] = 0;
        return;
    }
    list.push_back({offset, end});
    if (end != no_position && first_pending_[s] + 1 == list.size()) {
        ++first_pending_[s];  // known at once, as every end of its signature is
    }
}

void magic_sweep::note(bytes_view window, std::uint64_t window_offset, std::uint64_t at) {
    for (std::size_t s = 0; s < signatures.size(); ++s) {
        const signature& sig = signatures[s];
        if (!magic_at(window, at, sig.magic)) {
            continue;
        }
        const std::uint64_t offset = window_offset + at;
        switch (sig.end_kind) {
        case end_rule_kind::size_field:
            add(s, offset, bmp_end_for_size(offset, bmp_size_field(window, at)));
            break;
        case end_rule_kind::fixed:
            add(s, offset, offset + default_slot_length);
            break;
        default:
            add(s, offset, no_position);
            break;
        }
        return;
    }
}

// Every pending candidate at or before an end marker at q ends by it. The pending ones follow one
// another, so the marker search runs once over the bytes while any is pending, and not at all
// otherwise.
void magic_sweep::resolve_at_markers(std::size_t s, bytes_view window, std::uint64_t window_offset, std::uint64_t to) {
    const signature& sig = signatures[s];
    std::vector<candidate>& list = candidates_[s];
    std::size_t& pending = first_pending_[s];
    std::uint64_t from = examined_;
    while (pending < list.size()) {
        from = std::max(from, list[pending].offset);
        if (from >= to) {
            return;
        }
        const std::uint64_t hit = find_forward(window, sig.end_marker, from - window_offset);
        const std::uint64_t q = hit == no_position ? no_position : window_offset + hit;
        if (q >= to) {
            return;  // beyond what this window looks at, or nowhere in it
        }
        for (; pending < list.size() && list[pending].offset <= q; ++pending) {
            list[pending].end = sig.end_at_marker(list[pending].offset, q);
        }
        from = q + 1;
    }
}

// A pending GIF ends at the first ";" from gif_search_offset on, or takes the default length once
// gif_distance_limit bytes have passed without one.
void magic_sweep::resolve_gifs_at_terminators(std::size_t s, bytes_view window, std::uint64_t window_offset,
                                              std::uint64_t to) {
    const signature& sig = signatures[s];
    std::vector<candidate>& list = candidates_[s];
    std::size_t& pending = first_pending_[s];
    std::uint64_t from = examined_;
    while (pending < list.size()) {
        from = std::max(from, list[pending].offset + gif_search_offset);
        const std::uint64_t hit = from >= to ? no_position : find_forward(window, sig.end_marker, from - window_offset);
        const std::uint64_t q = hit == no_position || window_offset + hit >= to ? to : window_offset + hit;
        for (; pending < list.size() && list[pending].offset + gif_distance_limit <= q; ++pending) {
            list[pending].end = list[pending].offset + default_slot_length;
        }
        if (q == to) {
            return;
        }
        for (; pending < list.size() && list[pending].offset + gif_search_offset <= q; ++pending) {
            list[pending].end = gif_end_at_terminator(list[pending].offset, q);
        }
        from = q + 1;
    }
}

void magic_sweep::resolve_rest_by_default(std::size_t s) {
    std::vector<candidate>& list = candidates_[s];
    for (std::size_t& k = first_pending_[s]; k < list.size(); ++k) {
        list[k].end = list[k].offset + default_slot_length;
    }
}

void magic_sweep::take(bytes_view window, std::uint64_t window_offset, bool final) {
    const std::uint64_t window_end = window_offset + window.size();
    const std::uint64_t to = final ? window_end : (window_end >= pattern_reach ? window_end - pattern_reach : 0);
    if (to > examined_) {
        const std::uint64_t last = to - window_offset;
        std::uint64_t i = examined_ - window_offset;
        for (; i < last && window.size() >= 65 && i <= window.size() - 65; i += 64) {
            std::uint64_t m = mask_of_(window.data() + i);
            if (last - i < 64) {
                m &= (std::uint64_t{1} << (last - i)) - 1;
            }
            for (; m != 0; m &= m - 1) {
                note(window, window_offset, i + static_cast<std::uint64_t>(std::countr_zero(m)));
            }
        }
        for (; i < last; ++i) {
            note(window, window_offset, i);
        }
        for (std::size_t s = 0; s < signatures.size(); ++s) {
            if (signatures[s].end_kind == end_rule_kind::first_marker) {
                resolve_at_markers(s, window, window_offset, to);
            } else if (signatures[s].end_kind == end_rule_kind::gif_terminator) {
                resolve_gifs_at_terminators(s, window, window_offset, to);
            }
        }
        examined_ = to;
    }
    if (final) {
        for (std::size_t s = 0; s < signatures.size(); ++s) {
            resolve_rest_by_default(s);
        }
    }
}

void magic_sweep::walk(std::size_t s, const find_callback& on_find) const {
    std::uint64_t start = 0;
    for (const candidate& c : candidates_[s]) {
        if (c.offset >= start) {
            const find f{s, c.offset, c.end};
            on_find(f);
            start = f.end;
        }
    }
}

namespace {

// Blocks shorter than this are swept in one thread: handing them over would cost more than it saves.
constexpr std::size_t shortest_block_shared = 4096;

// A thread of its own that runs one job at a time, so that the next block is read and this one's
// text harvested while the sweep looks at it; or, without a thread, runs each job as it starts.
class side_thread {
public:
    explicit side_thread(bool own_thread) {
        if (own_thread) {
            thread_ = std::thread([this] { serve(); });
        }
    }
    side_thread(const side_thread&) = delete;
    side_thread& operator=(const side_thread&) = delete;
    ~side_thread() {
        if (!thread_.joinable()) {
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void start(std::function<void()> job) {
        if (!thread_.joinable()) {
            try {
                job();
            } catch (...) {
                failure_ = std::current_exception();
            }
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            job_ = std::move(job);
        }
        changed_.notify_all();
    }
    // Waits for the job started last and throws what it threw.
    void finish() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !job_; });
        if (failure_) {
            std::rethrow_exception(std::exchange(failure_, nullptr));
        }
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || job_; });
            if (!job_) {
                return;
            }
            lock.unlock();
            std::exception_ptr failure;
            try {
                job_();
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            failure_ = failure;
            job_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    std::exception_ptr failure_;
    bool stopping_ = false;
    std::thread thread_;
};

// Waits for a side thread's job however the block's work ends, so that the job never outlives the
// buffer it works on; now() is the ordinary end, and throws what the job threw.
class finishing {
public:
    explicit finishing(side_thread* side) : side_(side) {}
    finishing(const finishing&) = delete;
    finishing& operator=(const finishing&) = delete;
    ~finishing() {
        if (side_ != nullptr) {
            try {
                side_->finish();
            } catch (...) {  // the block's own failure is on its way out already
            }
        }
    }
    void now() {
        side_thread* side = std::exchange(side_, nullptr);
        if (side != nullptr) {
            side->finish();
        }
    }

private:
    side_thread* side_;
};

}  // namespace

// Two buffers take turns: the next block is read into one while the sweep and the harvester look
// at the other, each block's start holding the last pattern_reach bytes of the block before.
std::uint64_t sweep_in_blocks(const block_reader& read, std::size_t block_length, magic_sweep& sweep,
                              text_harvester* harvester, const std::function<void(std::uint64_t swept)>& swept) {
    std::vector<std::uint8_t> buffers[2] = {std::vector<std::uint8_t>(pattern_reach + block_length),
                                            std::vector<std::uint8_t>(pattern_reach + block_length)};
    const bool shared = block_length >= shortest_block_shared;
    side_thread reader(shared), harvesting(shared && harvester != nullptr);
    std::uint64_t read_so_far = 0;
    int current = 0;
    std::size_t kept = 0;  // bytes of the blocks before, at the start of the current buffer
    std::size_t n = read(std::span<std::uint8_t>(buffers[current].data(), block_length));
    for (;;) {
        std::uint8_t* const block = buffers[current].data();
        const bool final = n < block_length;
        std::size_t next_n = 0;
        const std::size_t keep = std::min<std::size_t>(pattern_reach, kept + n);
        finishing next_read(final ? nullptr : &reader);
        if (!final) {
            std::uint8_t* const next = buffers[1 - current].data();
            std::memcpy(next, block + kept + n - keep, keep);
            reader.start([&, next, keep] { next_n = read(std::span<std::uint8_t>(next + keep, block_length)); });
        }
        finishing harvested(harvester != nullptr ? &harvesting : nullptr);
        if (harvester != nullptr) {
            harvesting.start([harvester, block, kept, n] { harvester->feed(bytes_view(block + kept, n)); });
        }
        sweep.take(bytes_view(block, kept + n), read_so_far - kept, final);
        harvested.now();
        read_so_far += n;
        if (swept) {
            swept(read_so_far);
        }
        if (final) {
            return read_so_far;
        }
        next_read.now();
        n = next_n;
        kept = keep;
        current = 1 - current;
    }
}

void carve_pass_by_search(bytes_view data, std::size_t s, const find_callback& on_find) {
    const signature& sig = signatures[s];
    end_marker_search marker(sig.end_marker);
    for (std::uint64_t start = 0;;) {
        const std::uint64_t index = find_forward(data, sig.magic, start);
        if (index == no_position) {
            return;
        }
        const find f{s, index, sig.slot_end(data, index, marker)};
        on_find(f);
        start = f.end;
    }
}

void magic_sweep::report(const find_callback& on_find, const pass_search& search_pass) const {
    for (std::size_t s = 0; s < signatures.size(); ++s) {
        if (overflowed_[s]) {
            search_pass(s, on_find);
        } else {
            walk(s, on_find);
        }
    }
}

void carve_with(bytes_view data, const find_callback& on_find, simd_level level, std::size_t cap) {
    magic_sweep sweep(level, cap);
    sweep.take(data, 0, true);
    sweep.report(on_find, [&](std::size_t s, const find_callback& pass_find) { carve_pass_by_search(data, s, pass_find); });
}

void carve(bytes_view data, const find_callback& on_find) {
    carve_with(data, on_find, best_simd_level(), default_candidate_cap);
}

void carve_reference(bytes_view data, const find_callback& on_find) {
    for (std::size_t s = 0; s < signatures.size(); ++s) {
        carve_pass_by_search(data, s, on_find);
    }
}

}  // namespace vesmar
