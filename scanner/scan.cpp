#include "scan.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "harvest.h"
#include "image_file.h"

namespace vesmar {

namespace {

// Makes the extraction folder when it is missing. An entry of that name, whatever it is, is taken
// for the folder and writing into it tells, except a link of another user's: in a folder that
// others may write, such a link could point the scan's writes into the scanning user's own files,
// so it is followed only when it is the user's or root's, as the kernel's protected links are.
void ensure_extraction_folder(const std::filesystem::path& extract_dir) {
    struct stat entry {};
    if (::lstat(extract_dir.c_str(), &entry) != 0) {
        try {
            std::filesystem::create_directories(extract_dir);
        } catch (const std::filesystem::filesystem_error& failure) {
            throw extraction_folder_error(failure.what());
        }
        return;
    }
    if (S_ISLNK(entry.st_mode) && entry.st_uid != ::geteuid() && entry.st_uid != 0) {
        throw extraction_folder_error(extract_dir.string() + " is a link that belongs to another user (uid " +
                                      std::to_string(entry.st_uid) + "); it is not followed");
    }
}

// Extracts finds on every core while handing their records back strictly in numbering order,
// each only once its own file is written. A failed find stops the handing-back there, and the
// files that workers wrote ahead of it are removed again: no file stays without its record.
class ordered_extraction {
public:
    ordered_extraction(bytes_view data, const std::filesystem::path& extract_dir, const picture_codec& codec)
        : data_(data), extract_dir_(extract_dir), codec_(codec) {
        const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < workers; ++i) {
            workers_.emplace_back([this] { work(); });
        }
    }
    ordered_extraction(const ordered_extraction&) = delete;
    ordered_extraction& operator=(const ordered_extraction&) = delete;
    ~ordered_extraction() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : workers_) {
            t.join();
        }
        for (const job& j : jobs_) {
            if (j.record) {
                std::error_code ignored;
                std::filesystem::remove(j.record->path, ignored);
            }
        }
    }

    // Queues a find; waits while too many finds are in flight, handing back what is ready.
    void add(const find& f, const std::function<void(resource_record)>& hand_back) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return jobs_.size() < max_in_flight || jobs_.front().done; });
        jobs_.push_back(job{f, next_id_++, {}, {}, false, false});
        changed_.notify_all();
        hand_back_ready(lock, hand_back);
    }

    // Hands back every remaining record in order; rethrows the failure of the first failed find.
    void finish(const std::function<void(resource_record)>& hand_back) {
        std::unique_lock lock(mutex_);
        while (!jobs_.empty()) {
            changed_.wait(lock, [&] { return jobs_.front().done; });
            hand_back_ready(lock, hand_back);
        }
    }

private:
    static constexpr std::size_t max_in_flight = 64;

    struct job {
        find f;
        std::uint64_t id;
        std::optional<resource_record> record;
        std::exception_ptr failure;
        bool taken;
        bool done;
    };

    void hand_back_ready(std::unique_lock<std::mutex>& lock, const std::function<void(resource_record)>& hand_back) {
        while (!jobs_.empty() && jobs_.front().done) {
            job finished = std::move(jobs_.front());
            jobs_.pop_front();
            changed_.notify_all();
            if (finished.failure) {
                stopping_ = true;
                std::rethrow_exception(finished.failure);
            }
            lock.unlock();
            hand_back(std::move(*finished.record));
            lock.lock();
        }
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            job* next = nullptr;
            changed_.wait(lock, [&] {
                if (stopping_) {
                    return true;
                }
                for (job& j : jobs_) {
                    if (!j.taken) {
                        next = &j;
                        return true;
                    }
                }
                return false;
            });
            if (stopping_) {
                return;
            }
            next->taken = true;
            const find f = next->f;
            const std::uint64_t id = next->id;
            lock.unlock();
            std::optional<resource_record> record;
            std::exception_ptr failure;
            try {
                record = extract_find(f, slot_bytes(data_, f), extract_dir_, id, codec_);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            // Still in place: a job leaves the queue only once done, and only its worker marks it
            // done; a deque never moves its elements when only its ends change.
            next->record = std::move(record);
            next->failure = failure;
            next->done = true;
            changed_.notify_all();
        }
    }

    bytes_view data_;
    const std::filesystem::path& extract_dir_;
    const picture_codec& codec_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<job> jobs_;
    std::uint64_t next_id_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace

void run_scan(const std::filesystem::path& image, const picture_codec& codec, const scan_events& events,
              const scan_options& options) {
    const byte_buffer buffer = read_whole_file(image);
    scan_options beside_image = options;
    beside_image.image = image;
    if (beside_image.extract_dir.empty()) {
        beside_image.extract_dir = extraction_folder_for(image);
    }
    scan_bytes(buffer.bytes(), codec, events, beside_image);
}

void scan_bytes(bytes_view data, const picture_codec& codec, const scan_events& events, const scan_options& options) {
    const std::filesystem::path& extract_dir = options.extract_dir;
    if (options.extract) {
        if (extract_dir.empty()) {
            throw std::invalid_argument("no folder given for the finds");
        }
        ensure_extraction_folder(extract_dir);
    }

    std::uint64_t count = 0;
    const auto hand_back = [&](resource_record record) {
        record.image = options.image;
        record.image_size = data.size();
        if (record.offset % progress_step == 0 && events.progress) {
            events.progress(static_cast<double>(record.offset) / static_cast<double>(data.size()));
        }
        if (events.record) {
            events.record(std::move(record));
        }
        ++count;
    };

    harvested_text harvested;
    if (options.extract) {
        ordered_extraction extraction(data, extract_dir, codec);
        carve(data, [&](const find& f) { extraction.add(f, hand_back); });
        if (options.harvest) {
            harvested = harvest(data);  // while the last finds are still being written
        }
        extraction.finish(hand_back);
    } else {
        std::uint64_t id = 0;
        carve(data, [&](const find& f) { hand_back(describe_find(f, id++)); });
        if (options.harvest) {
            harvested = harvest(data);
        }
    }

    if (options.harvest && events.located_text) {
        events.located_text(std::move(harvested));
    } else if (options.harvest && events.text) {
        events.text(std::move(harvested.text));
    }
    if (events.finished) {
        events.finished(count);
    }
}

}  // namespace vesmar
