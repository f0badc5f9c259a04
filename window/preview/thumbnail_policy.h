#pragma once

// What the rows' thumbnail cache keeps and what it makes next, in plain C++.
#include <cstddef>
#include <deque>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

// Values held within a budget of bytes, however many are offered: the least recently used go first.
template <typename Value>
class lru_budget {
public:
    explicit lru_budget(std::size_t budget_bytes) : budget_(budget_bytes) {}

    // The value under key, now the most recently used; nullptr when it is not held.
    const Value* find(const std::string& key) {
        const auto at = index_.find(key);
        if (at == index_.end()) {
            return nullptr;
        }
        order_.splice(order_.begin(), order_, at->second);
        return &at->second->value;
    }

    // Holds value under key as the most recently used, dropping others until it fits. A value
    // larger than the whole budget is not held.
    void insert(const std::string& key, Value value, std::size_t bytes) {
        erase(key);
        if (bytes > budget_) {
            return;
        }
        while (used_ + bytes > budget_) {
            erase(order_.back().key);
        }
        order_.push_front({key, std::move(value), bytes});
        index_[key] = order_.begin();
        used_ += bytes;
    }

    bool contains(const std::string& key) const { return index_.count(key) != 0; }
    std::size_t used_bytes() const { return used_; }
    std::size_t budget_bytes() const { return budget_; }
    std::size_t size() const { return index_.size(); }

private:
    struct entry {
        std::string key;
        Value value;
        std::size_t bytes;
    };

    void erase(const std::string& key) {
        const auto at = index_.find(key);
        if (at == index_.end()) {
            return;
        }
        used_ -= at->second->bytes;
        order_.erase(at->second);
        index_.erase(at);
    }

    std::size_t budget_;
    std::size_t used_ = 0;
    std::list<entry> order_;  // most recently used first
    std::unordered_map<std::string, typename std::list<entry>::iterator> index_;
};

// Keys waiting to be made, the newest first. Rows the user has scrolled past fall off the end, so
// a drag through a long list leaves work only for the rows where it stops.
class newest_first_queue {
public:
    explicit newest_first_queue(std::size_t capacity) : capacity_(capacity) {}

    // Puts key first; one already waiting moves there.
    void push(const std::string& key) {
        for (auto it = keys_.begin(); it != keys_.end(); ++it) {
            if (*it == key) {
                keys_.erase(it);
                break;
            }
        }
        keys_.push_front(key);
        if (keys_.size() > capacity_) {
            keys_.pop_back();
        }
    }

    // Takes the newest key into key; false when none waits.
    bool pop(std::string& key) {
        if (keys_.empty()) {
            return false;
        }
        key = std::move(keys_.front());
        keys_.pop_front();
        return true;
    }

    std::size_t size() const { return keys_.size(); }

private:
    std::size_t capacity_;
    std::deque<std::string> keys_;
};
