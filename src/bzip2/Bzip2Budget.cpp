#include "bzip2/Bzip2Budget.h"

#include <algorithm>

namespace bmr {

namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

}  // namespace

// The head block's tables; its chunks (four ahead of the reader, the one being filled, the
// one handed out, two kept); the compressed bytes a stream holds whatever the budget says
// (what is left of the head block, and the next one until its end shows), in whole
// segments, and one kept.
const std::uint64_t Bzip2Budget::STREAM_FLOOR = bzip2TableBytes('9') + 8 * (std::uint64_t{1} << 17) + 7 * (std::uint64_t{1} << 18);

std::uint64_t Bzip2Budget::limitFor(unsigned threads) {
    return 2 * MiB + STREAM_FLOOR * std::max(threads, 1U) + bzip2OwnDecoderBytes('9');
}

bool Bzip2Budget::fitsLocked(std::uint64_t bytes) const {
    return ahead_ + bytes + std::max(forced_, streams_ * STREAM_FLOOR) <= limit_;
}

bool Bzip2Budget::fits(std::uint64_t bytes) const {
    std::lock_guard guard(lock_);
    return fitsLocked(bytes);
}

bool Bzip2Budget::take(std::uint64_t bytes, bool forced) {
    std::lock_guard guard(lock_);
    if (forced) {
        forced_ += bytes;
    } else if (fitsLocked(bytes)) {
        ahead_ += bytes;
    } else {
        return false;
    }
    highWater_ = std::max(highWater_, forced_ + ahead_);
    return true;
}

void Bzip2Budget::charge(std::uint64_t bytes, bool forced) {
    std::lock_guard guard(lock_);
    (forced ? forced_ : ahead_) += bytes;
    highWater_ = std::max(highWater_, forced_ + ahead_);
}

void Bzip2Budget::give(std::uint64_t bytes, bool forced) {
    std::lock_guard guard(lock_);
    (forced ? forced_ : ahead_) -= bytes;
}

void Bzip2Budget::openStream() {
    std::lock_guard guard(lock_);
    ++streams_;
}

void Bzip2Budget::closeStream() {
    std::lock_guard guard(lock_);
    --streams_;
}

std::uint64_t Bzip2Budget::used() const {
    std::lock_guard guard(lock_);
    return forced_ + ahead_;
}

std::uint64_t Bzip2Budget::highWater() const {
    std::lock_guard guard(lock_);
    return highWater_;
}

// libbz2's fast decoder: four bytes per byte of the block's largest size, and its state.
std::uint64_t bzip2TableBytes(char level) {
    const auto digit = static_cast<std::uint64_t>(std::clamp(level, '1', '9') - '0');
    return 400000 * digit + (std::uint64_t{64} << 10);
}

std::uint64_t bzip2OwnDecoderBytes(char level) {
    const auto digit = static_cast<std::uint64_t>(std::clamp(level, '1', '9') - '0');
    return 11 * 100000 * digit + (std::uint64_t{64} << 10);
}

}  // namespace bmr
