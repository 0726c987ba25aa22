#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "common/MessageTypes.h"

namespace bmr {

// Unbounded thread-safe FIFO queue: put never blocks, tryTake never waits,
// take waits without limit.
template <typename T>
class Channel {
public:
    void put(T item) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
    }

    std::optional<T> tryTake() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) {
            return std::nullopt;
        }
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    T take() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !items_.empty(); });
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    // Discards every waiting item for which keep() is false, atomically with
    // respect to other puts and takes; kept items stay in their order.
    template <typename Keep>
    void discardExcept(Keep keep) {
        std::lock_guard lock(mutex_);
        std::deque<T> kept;
        for (auto& item : items_) {
            if (keep(item)) {
                kept.push_back(std::move(item));
            }
        }
        items_.swap(kept);
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
};

using MessageQueue = Channel<LauncherMessage>;  // worker -> window
using ReplyQueue = Channel<Reply>;              // window -> worker

}  // namespace bmr
