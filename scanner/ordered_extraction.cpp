/*
 * Extracts finds on worker threads while handing their records back strictly in numbering order.
 * add queues a job and the workers take untaken jobs oldest first, extracting without holding the
 * lock. hand_back_ready then releases only the done jobs at the queue's front, so a slow find
 * holds back later ones. finish drains the queue. A failure sets stopping_, and the destructor
 * removes the files of the jobs still queued.
 */
#include "ordered_extraction.h"

#include <algorithm>

namespace vesmar {

ordered_extraction::ordered_extraction(find_extractor extract, const extraction_folder& folder, std::uint64_t first_id)
    : extract_(std::move(extract)), folder_(folder), next_id_(first_id) {
    // hardware_concurrency may report 0; at least one worker keeps queued finds from waiting
    // forever.
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < workers; ++i) {
        workers_.emplace_back([this] { work(); });
    }
}

ordered_extraction::~ordered_extraction() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_) {
        t.join();
    }
    // Jobs left here were extracted but never handed back, after a failure or when finish was not
    // reached; their files are removed so none stays without its record.
    for (const job& j : jobs_) {
        if (j.record) {
            folder_.remove(j.record->path);
        }
    }
}

void ordered_extraction::add(const find& f, const std::function<void(resource_record)>& hand_back) {
    std::unique_lock lock(mutex_);
    // With max_in_flight 64, the 65th add waits until the first job is done; the front is then
    // handed back below, freeing a place.
    changed_.wait(lock, [&] { return jobs_.size() < max_in_flight || jobs_.front().done; });
    jobs_.push_back(job{f, next_id_++, {}, {}, false, false});
    changed_.notify_all();
    hand_back_ready(lock, hand_back);
}

void ordered_extraction::finish(const std::function<void(resource_record)>& hand_back) {
    std::unique_lock lock(mutex_);
    while (!jobs_.empty()) {
        changed_.wait(lock, [&] { return jobs_.front().done; });
        hand_back_ready(lock, hand_back);
    }
}

void ordered_extraction::hand_back_ready(std::unique_lock<std::mutex>& lock,
                                         const std::function<void(resource_record)>& hand_back) {
    while (!jobs_.empty() && jobs_.front().done) {
        job finished = std::move(jobs_.front());
        jobs_.pop_front();
        changed_.notify_all();
        // Setting stopping_ makes workers quit between jobs, and the jobs still queued are cleaned
        // up by the destructor.
        if (finished.failure) {
            stopping_ = true;
            std::rethrow_exception(finished.failure);
        }
        // The callback runs unlocked so workers keep extracting meanwhile.
        lock.unlock();
        hand_back(std::move(*finished.record));
        lock.lock();
    }
}

void ordered_extraction::work() {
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
        // Workers check stopping_ only between jobs, so one mid-extraction still stores its record
        // for the destructor to remove.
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
            record = extract_(f, id);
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

}  // namespace vesmar
