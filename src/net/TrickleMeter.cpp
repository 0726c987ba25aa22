/*
 * Judges whether a transfer delivers too slowly, by counting bytes over a sliding window. Arrivals
 * go into the transfer's own marks and, when it has a shared line, into that line's marks under a
 * lock. The verdict compares it with the other transfers only when its own bytes fall short.
 */
#include "net/TrickleMeter.h"

namespace bmr::net {

ReceivedMarks::ReceivedMarks(std::chrono::milliseconds window, Clock::time_point start) : window_(window) {
    // This mark at zero keeps the deque from ever being empty, so back() and front() are valid
    // before any bytes arrive.
    marks_.emplace_back(start, 0);
}

void ReceivedMarks::received(std::uint64_t bytes, Clock::time_point now) {
    total_ += bytes;
    // About 32 marks per window bound the memory whatever the number of pieces.
    if (now - marks_.back().first >= window_ / 32) {
        marks_.emplace_back(now, total_);
    }
}

std::uint64_t ReceivedMarks::since(Clock::time_point since) {
    // Keep the newest mark at or before `since`; older ones are never needed again.
    while (marks_.size() > 1 && marks_[1].first <= since) {
        marks_.pop_front();
    }
    // With marks (0 s, 0), (1 s, 500), (2 s, 900) and a total of 1000, since(1.5 s) drops the
    // first and returns 1000 - 500 = 500.
    return total_ - marks_.front().second;
}

SharedLine::SharedLine(std::chrono::milliseconds window, Clock::time_point start) : marks_(window, start) {}

void SharedLine::join() {
    std::lock_guard guard(lock_);
    ++transfers_;
}

void SharedLine::leave() {
    std::lock_guard guard(lock_);
    --transfers_;
}

void SharedLine::received(std::uint64_t bytes, Clock::time_point now) {
    std::lock_guard guard(lock_);
    marks_.received(bytes, now);
}

std::pair<unsigned, std::uint64_t> SharedLine::load(Clock::time_point since) {
    std::lock_guard guard(lock_);
    return {transfers_, marks_.since(since)};
}

TrickleMeter::TrickleMeter(std::chrono::milliseconds window, std::uint64_t minBytes, Clock::time_point start,
                           SharedLine* line)
    : window_(window), minBytes_(minBytes), start_(start), line_(line), marks_(window, start) {
    if (line_ != nullptr) {
        line_->join();
    }
}

TrickleMeter::~TrickleMeter() {
    if (line_ != nullptr) {
        line_->leave();
    }
}

void TrickleMeter::received(std::uint64_t bytes, Clock::time_point now) {
    marks_.received(bytes, now);
    if (line_ != nullptr) {
        line_->received(bytes, now);
    }
}

bool TrickleMeter::starved(Clock::time_point now) {
    // Until a full window has passed, a low count proves nothing.
    if (now - start_ < window_) {
        return false;
    }
    const auto windowStart = now - window_;
    const std::uint64_t mine = marks_.since(windowStart);
    if (mine >= minBytes_) {
        return false;
    }
    if (line_ == nullptr) {
        return true;
    }
    const auto [transfers, all] = line_->load(windowStart);
    if (transfers <= 1) {
        return true;
    }
    // The line's count can only be overstated, so what the others got can only be too.
    const std::uint64_t others = all > mine ? all - mine : 0;
    // With 100 bytes here and four other transfers, 100 * 8 * 4 = 3200: starved once the others
    // got 3201.
    return mine * 8 * (transfers - 1) < others;
}

}  // namespace bmr::net
