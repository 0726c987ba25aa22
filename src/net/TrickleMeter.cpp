#include "net/TrickleMeter.h"

namespace bmr::net {

TrickleMeter::TrickleMeter(std::chrono::milliseconds window, std::uint64_t minBytes, Clock::time_point start)
    : window_(window), minBytes_(minBytes), start_(start) {
    marks_.emplace_back(start, 0);
}

void TrickleMeter::received(std::uint64_t bytes, Clock::time_point now) {
    total_ += bytes;
    // About 32 marks per window bound the memory whatever the number of pieces.
    if (now - marks_.back().first >= window_ / 32) {
        marks_.emplace_back(now, total_);
    }
}

bool TrickleMeter::starved(Clock::time_point now) {
    if (now - start_ < window_) {
        return false;
    }
    const auto windowStart = now - window_;
    // Keep the newest mark at or before the window's start; older ones are never needed again.
    while (marks_.size() > 1 && marks_[1].first <= windowStart) {
        marks_.pop_front();
    }
    return total_ - marks_.front().second < minBytes_;
}

}  // namespace bmr::net
