/*
 * Holds a sliding window of a byte stream, addressed by absolute stream offset, in a queue of
 * segments. Appending fills the newest segment, dropping releases whole segments from the front,
 * and a view shares ownership of the segments it spans. A view's bytes therefore outlive a later
 * drop, and later appends write only past its end.
 */
#include "patcher/Bzip2InputBuffer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace bmr {

namespace {

// Socket pieces are small; segments gather them so that a block spans only a few.
constexpr std::size_t SEGMENT_BYTES = std::size_t{1} << 18;

}  // namespace

void Bzip2InputBuffer::append(const unsigned char* bytes, std::size_t n) {
    while (n > 0) {
        if (segments_.empty() || end_ == segments_.back()->offset + segments_.back()->capacity) {
            // Here n is what the previous segment could not take: with 44 bytes left there, a
            // 100-byte append puts 56 into the new one.
            const std::size_t capacity = std::max(SEGMENT_BYTES, n);
            segments_.push_back(std::make_shared<Segment>(Segment{end_, capacity, std::make_unique<unsigned char[]>(capacity)}));
        }
        Segment& last = *segments_.back();
        const auto used = static_cast<std::size_t>(end_ - last.offset);
        const std::size_t take = std::min(n, last.capacity - used);
        std::memcpy(last.bytes.get() + used, bytes, take);
        end_ += take;
        bytes += take;
        n -= take;
    }
}

void Bzip2InputBuffer::dropBefore(std::uint64_t offset) {
    offset = std::min(offset, end_);
    if (offset <= begin_) {
        return;
    }
    begin_ = offset;
    // Compares the full capacity, not the filled part, so a partly filled last segment stays for
    // append to continue.
    while (!segments_.empty() && segments_.front()->offset + segments_.front()->capacity <= begin_) {
        segments_.pop_front();
    }
}

Bzip2InputBuffer::View Bzip2InputBuffer::view(std::uint64_t offset) const {
    assert(offset >= begin_);
    View v;
    v.begin_ = offset;
    v.end_ = end_;
    for (const auto& segment : segments_) {
        if (segment->offset + segment->capacity > offset && segment->offset < end_) {
            v.segments_.push_back(segment);
        }
    }
    return v;
}

void Bzip2InputBuffer::View::copy(std::uint64_t offset, unsigned char* out, std::size_t n) const {
    assert(offset >= begin_ && offset + n <= end_);
    auto it = segments_.begin();
    while (n > 0) {
        // The precondition offset + n <= end_ keeps this from running off the list.
        while ((*it)->offset + (*it)->capacity <= offset) {
            ++it;
        }
        const Segment& s = **it;
        const auto at = static_cast<std::size_t>(offset - s.offset);
        const std::size_t take = std::min(n, s.capacity - at);
        std::memcpy(out, s.bytes.get() + at, take);
        out += take;
        offset += take;
        n -= take;
    }
}

}  // namespace bmr
