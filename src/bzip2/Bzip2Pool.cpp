#include "bzip2/Bzip2Pool.h"

#include <string>
#include <system_error>

#include "platform/Process.h"

namespace bmr {

// A table for each thread's next block, while the budget has room for it.
Bzip2Pool::Bzip2Pool(unsigned threads, std::optional<std::uint64_t> budgetBytes)
    : budget_(budgetBytes.value_or(Bzip2Budget::limitFor(threads))), tables_(std::size_t{threads} + 1, &budget_),
      decoders_(std::size_t{threads} + 1, &budget_) {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this, i] { work(i + 1); });
        } catch (const std::system_error&) {
            // A thread limit: the streams' own threads do the rest.
            break;
        }
    }
}

Bzip2Pool::~Bzip2Pool() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        dropped.swap(tasks_);
    }
    wake_.notify_all();
    dropped.clear();
    for (auto& thread : threads_) {
        thread.join();
    }
}

void Bzip2Pool::post(std::function<void()> task) {
    {
        std::lock_guard guard(lock_);
        if (stopping_) {
            return;
        }
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void Bzip2Pool::work(unsigned number) {
    platform::setCurrentThreadName("Bzip2-" + std::to_string(number));
    std::unique_lock guard(lock_);
    for (;;) {
        ++idle_;
        wake_.wait(guard, [this] { return stopping_ || !tasks_.empty(); });
        --idle_;
        if (stopping_) {
            return;
        }
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        guard.unlock();
        task();
        // The task's captures go before the lock is taken again.
        task = nullptr;
        guard.lock();
    }
}

}  // namespace bmr
