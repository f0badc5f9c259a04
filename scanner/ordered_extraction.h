#pragma once

// Extracting a scan's finds on every core, their records handed back in numbering order.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "extract.h"
#include "resource_record.h"
#include "signatures.h"

namespace vesmar {

// Writes one find's file and describes it.
using find_extractor = std::function<resource_record(const find& f, std::uint64_t id)>;

// Extracts finds on every core while handing their records back strictly in numbering order,
// each only once its own file is written. A failed find stops the handing-back there, and the
// files that workers wrote ahead of it are removed again: no file stays without its record.
class ordered_extraction {
public:
    // Numbers the finds from first_id on, in the order they are added.
    ordered_extraction(find_extractor extract, const extraction_folder& folder, std::uint64_t first_id = 0);
    ordered_extraction(const ordered_extraction&) = delete;
    ordered_extraction& operator=(const ordered_extraction&) = delete;
    ~ordered_extraction();

    // Queues a find; waits while too many finds are in flight, handing back what is ready.
    void add(const find& f, const std::function<void(resource_record)>& hand_back);
    // Hands back every remaining record in order; rethrows the failure of the first failed find.
    void finish(const std::function<void(resource_record)>& hand_back);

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

    void hand_back_ready(std::unique_lock<std::mutex>& lock, const std::function<void(resource_record)>& hand_back);
    void work();

    find_extractor extract_;
    const extraction_folder& folder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<job> jobs_;
    std::uint64_t next_id_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace vesmar
