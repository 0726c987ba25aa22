#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bzip2/Bzip2Budget.h"
#include "bzip2/Bzip2DecoderCache.h"
#include "bzip2/Bzip2TableCache.h"

namespace bmr {

// Threads that decode bzip2 blocks for every stream that asks: one large file alone keeps
// them all busy, several share them instead of each starting threads of its own. Their
// names are "Bzip2-1" to "Bzip2-n". Work that no thread takes in time is done by the
// thread that waits for it, so a pool that is busy elsewhere, or has no threads at all,
// only slows a stream down. The pool also keeps the tables of finished blocks for the
// next ones, and the memory budget all its streams share. It must outlive the decoders
// that use it.
class Bzip2Pool {
public:
    // Starts as many of the threads as the system allows; the streams share a memory
    // budget of budgetBytes, by default the one for that many threads.
    explicit Bzip2Pool(unsigned threads, std::optional<std::uint64_t> budgetBytes = std::nullopt);
    // Drops tasks not yet started and waits for those running.
    ~Bzip2Pool();
    Bzip2Pool(const Bzip2Pool&) = delete;
    Bzip2Pool& operator=(const Bzip2Pool&) = delete;

    // Runs task on one of the threads; a task must not throw.
    void post(std::function<void()> task);
    unsigned size() const { return static_cast<unsigned>(threads_.size()); }
    // Some thread waits for work: what is posted now starts at once. A stream's own thread
    // then leaves the decoding to the pool rather than crowd the processors.
    bool hasIdleThread() const { return idle_.load(std::memory_order_relaxed) > 0; }
    Bzip2TableCache& tables() { return tables_; }
    Bzip2Budget& budget() { return budget_; }
    Bzip2DecoderCache& decoders() { return decoders_; }
    // Streams smaller than this many compressed bytes are decoded sequentially; unset, the
    // reader's own threshold. The fuzz targets set 0, so that their small inputs reach the
    // block pipeline.
    std::optional<std::uint64_t> sequentialBelow() const { return sequentialBelow_; }
    void setSequentialBelow(std::uint64_t bytes) { sequentialBelow_ = bytes; }

private:
    void work(unsigned number);

    Bzip2Budget budget_;
    Bzip2TableCache tables_;
    Bzip2DecoderCache decoders_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::atomic<unsigned> idle_{0};
    std::optional<std::uint64_t> sequentialBelow_;
    std::vector<std::thread> threads_;
};

}  // namespace bmr
