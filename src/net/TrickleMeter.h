#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace bmr::net {

// Bytes received over time, kept as sparse marks: (time, bytes received up to then),
// oldest first, about 32 per window. The bytes counted for a window can only be
// overstated, by at most one mark's worth.
class ReceivedMarks {
public:
    using Clock = std::chrono::steady_clock;

    ReceivedMarks(std::chrono::milliseconds window, Clock::time_point start);
    void received(std::uint64_t bytes, Clock::time_point now);
    // The bytes received since the newest mark at or before `since`.
    std::uint64_t since(Clock::time_point since);

private:
    std::chrono::milliseconds window_;
    std::uint64_t total_ = 0;
    std::deque<std::pair<Clock::time_point, std::uint64_t>> marks_;
};

// The line that a client's transfers share. On a line that is slow as a whole, 16
// transfers each get a sixteenth of it; that must not look like trickling servers.
class SharedLine {
public:
    using Clock = ReceivedMarks::Clock;

    SharedLine(std::chrono::milliseconds window, Clock::time_point start);
    void join();
    void leave();
    void received(std::uint64_t bytes, Clock::time_point now);
    // The transfers running now, and what all of them received since `since`.
    std::pair<unsigned, std::uint64_t> load(Clock::time_point since);

private:
    std::mutex lock_;
    unsigned transfers_ = 0;
    ReceivedMarks marks_;
};

// Tells a transfer that still delivers from one that only pretends to: a server can
// send a byte every few seconds, each gap under the stall limit, and so hold a worker
// forever. Starved once a whole window has passed in which fewer than minBytes arrived,
// unless the line is shared: with other transfers running, only one that got less than
// an eighth of what the others got on average is starved (a slow line slows them all
// alike; a trickling server stands out).
class TrickleMeter {
public:
    using Clock = std::chrono::steady_clock;

    TrickleMeter(std::chrono::milliseconds window, std::uint64_t minBytes, Clock::time_point start,
                 SharedLine* line = nullptr);
    ~TrickleMeter();
    TrickleMeter(const TrickleMeter&) = delete;
    TrickleMeter& operator=(const TrickleMeter&) = delete;

    void received(std::uint64_t bytes, Clock::time_point now);
    bool starved(Clock::time_point now);

private:
    std::chrono::milliseconds window_;
    std::uint64_t minBytes_;
    Clock::time_point start_;
    SharedLine* line_;
    ReceivedMarks marks_;
};

}  // namespace bmr::net
