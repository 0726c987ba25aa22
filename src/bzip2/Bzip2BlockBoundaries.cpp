/*
 * Collects the magics found in the scanned bytes and hands them out in order. scan appends to
 * candidates_, whose first taken_ entries have already been given out by takeReady, and copies the
 * end magics' positions to ends_. Lookups are binary searches, so both lists must stay in
 * ascending bit order, and whatever removes entries must keep taken_ and ends_ in step.
 */
#include "bzip2/Bzip2BlockBoundaries.h"

#include <algorithm>

namespace bmr {

namespace {

bool before(const MagicPosition& c, std::uint64_t bit) { return c.bit < bit; }

}  // namespace

void Bzip2BlockBoundaries::scan(const unsigned char* bytes, std::size_t n) {
    scanner_.scan(bytes, n, found_);
    for (const auto& f : found_) {
        candidates_.push_back(f);
        if (f.kind == MagicKind::End) {
            ends_.push_back(f.bit);
        }
    }
    found_.clear();
    scannedBits_ += 8 * std::uint64_t{n};
}

std::optional<MagicPosition> Bzip2BlockBoundaries::takeReady() {
    if (!hasReadyUntaken()) {
        return std::nullopt;
    }
    return candidates_[taken_++];
}

std::optional<MagicPosition> Bzip2BlockBoundaries::firstUntaken() const {
    if (taken_ == candidates_.size()) {
        return std::nullopt;
    }
    return candidates_[taken_];
}

bool Bzip2BlockBoundaries::hasReadyUntaken() const {
    // A candidate is held back until READY_BITS bits from its start have been scanned.
    return taken_ < candidates_.size() && scannedBits_ >= candidates_[taken_].bit + READY_BITS;
}

std::optional<MagicPosition> Bzip2BlockBoundaries::takenAt(std::uint64_t bit) const {
    const auto end = candidates_.begin() + static_cast<std::ptrdiff_t>(taken_);
    const auto it = std::lower_bound(candidates_.begin(), end, bit, before);
    if (it == end || it->bit != bit) {
        return std::nullopt;
    }
    return *it;
}

std::optional<MagicPosition> Bzip2BlockBoundaries::takenAfter(std::uint64_t bit) const {
    const auto end = candidates_.begin() + static_cast<std::ptrdiff_t>(taken_);
    // Searching from bit + 1 leaves out a candidate at bit itself.
    const auto it = std::lower_bound(candidates_.begin(), end, bit + 1, before);
    if (it == end) {
        return std::nullopt;
    }
    return *it;
}

std::optional<std::uint64_t> Bzip2BlockBoundaries::firstEndFrom(std::uint64_t bit) const {
    const auto it = std::lower_bound(ends_.begin(), ends_.end(), bit);
    if (it == ends_.end()) {
        return std::nullopt;
    }
    return *it;
}

void Bzip2BlockBoundaries::ruleOut(std::uint64_t bit) {
    const auto it = std::lower_bound(candidates_.begin(), candidates_.end(), bit, before);
    if (it == candidates_.end() || it->bit != bit) {
        return;
    }
    // Removing a taken entry shifts the rest down, so without this the next untaken candidate
    // would be skipped.
    if (static_cast<std::size_t>(it - candidates_.begin()) < taken_) {
        --taken_;
    }
    if (it->kind == MagicKind::End) {
        const auto e = std::lower_bound(ends_.begin(), ends_.end(), bit);
        // The entry is there: scan adds an end to both lists and dropBefore cuts both at the same
        // bit.
        ends_.erase(e);
    }
    candidates_.erase(it);
}

void Bzip2BlockBoundaries::dropBefore(std::uint64_t bit) {
    while (!candidates_.empty() && candidates_.front().bit < bit) {
        candidates_.pop_front();
        if (taken_ > 0) {
            --taken_;
        }
    }
    while (!ends_.empty() && ends_.front() < bit) {
        ends_.pop_front();
    }
}

// Leaves scannedBits_ and the scanner alone, so the count of scanned bits runs on.
void Bzip2BlockBoundaries::clear() {
    candidates_.clear();
    ends_.clear();
    taken_ = 0;
}

}  // namespace bmr
