#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace bmr::net {

// Tells a transfer that still delivers from one that only pretends to: a server can
// send a byte every few seconds, each gap under the stall limit, and so hold a worker
// forever. Starved once a whole window has passed in which fewer than minBytes arrived.
class TrickleMeter {
public:
    using Clock = std::chrono::steady_clock;

    TrickleMeter(std::chrono::milliseconds window, std::uint64_t minBytes, Clock::time_point start);

    void received(std::uint64_t bytes, Clock::time_point now);
    bool starved(Clock::time_point now);

private:
    std::chrono::milliseconds window_;
    std::uint64_t minBytes_;
    Clock::time_point start_;
    std::uint64_t total_ = 0;
    // (time, bytes received up to then), oldest first. Marks are kept sparse, so the
    // bytes counted for a window can only be overstated: a slow transfer may live a
    // little longer, a healthy one is never cut.
    std::deque<std::pair<Clock::time_point, std::uint64_t>> marks_;
};

}  // namespace bmr::net
