/*
 * Stores a stream's compressed bytes in a queue of contiguous segments, each starting at the
 * stream offset where the one before is full. Appending fills the last segment before adding
 * another, and dropping pops whole segments from the front. A view shares ownership of the
 * segments it covers, so they outlive being dropped from the queue until the view goes too.
 * Segments of the standard size pass their memory on through the spares, which the buffer and its
 * segments own jointly.
 */
#include "bzip2/Bzip2InputBuffer.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <mutex>
#include <vector>

namespace bmr {

namespace {

// Socket pieces are small; segments gather them so that a block spans only a few.
constexpr std::size_t SEGMENT_BYTES = std::size_t{1} << 18;
constexpr std::size_t SPARE_SEGMENTS = 1;

}  // namespace

// Whichever thread lets go of the last segment gives the spares' memory back.
struct Bzip2InputBuffer::Spares {
    explicit Spares(Bzip2Budget* b) : budget(b) {}
    ~Spares() {
        if (budget != nullptr) {
            budget->give(SEGMENT_BYTES * memory.size(), true);
        }
    }
    Spares(const Spares&) = delete;
    Spares& operator=(const Spares&) = delete;
    Bzip2Budget* budget;
    std::mutex lock;
    std::vector<std::unique_ptr<unsigned char[]>> memory;
};

Bzip2InputBuffer::Segment::Segment(std::uint64_t at, std::size_t size, std::shared_ptr<Spares> keep)
    : offset(at), capacity(size), spares(std::move(keep)) {
    // A spare is not charged here: its bytes stayed counted in the budget when it was set aside.
    // Larger segments bypass the spares, whose accounting assumes one size.
    if (capacity == SEGMENT_BYTES) {
        std::lock_guard guard(spares->lock);
        if (!spares->memory.empty()) {
            bytes = std::move(spares->memory.back());
            spares->memory.pop_back();
        }
    }
    if (!bytes) {
        bytes.reset(new unsigned char[capacity]);
        if (spares->budget != nullptr) {
            spares->budget->charge(capacity, true);
        }
    }
}

Bzip2InputBuffer::Segment::~Segment() {
    if (capacity == SEGMENT_BYTES) {
        std::lock_guard guard(spares->lock);
        if (spares->memory.size() < SPARE_SEGMENTS) {
            spares->memory.push_back(std::move(bytes));
            return;
        }
    }
    if (spares->budget != nullptr) {
        spares->budget->give(capacity, true);
    }
}

Bzip2InputBuffer::Bzip2InputBuffer(Bzip2Budget* budget, std::uint64_t firstOffset)
    : spares_(std::make_shared<Spares>(budget)), begin_(firstOffset), end_(firstOffset) {}

Bzip2InputBuffer::~Bzip2InputBuffer() = default;

void Bzip2InputBuffer::append(const unsigned char* bytes, std::size_t n) {
    while (n > 0) {
        // Fullness is judged by capacity. With 100 bytes of room left, a piece of 300,000 puts 100
        // here and the other 299,900 in one new segment of exactly that size.
        if (segments_.empty() || end_ == segments_.back()->offset + segments_.back()->capacity) {
            segments_.push_back(std::make_shared<Segment>(end_, std::max(SEGMENT_BYTES, n), spares_));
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
    // A partly filled last segment stays even when all its bytes are dropped, since the next
    // append goes on in it.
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
        // Nothing checks for the end of the list; the range required above guarantees a match. Ten
        // bytes at offset 262,140 take 4 from a first standard segment starting at 0, then 6 from
        // the next.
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
