#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "bzip2/Bzip2Budget.h"

namespace bmr {

// The compressed bytes of one stream from the oldest one still needed to the newest,
// addressed by their offset in the stream; their memory counts in the budget, when there
// is one, as part of what the stream needs to go on (its reader asks for no more than that
// once the budget is full). Bytes once appended never move or change, so a
// decoding thread reads them through a View without the owner's lock while the feeding
// thread appends more. append, dropBefore and view are the owner's to serialise.
class Bzip2InputBuffer {
    // Memory of segments gone, for the next ones: fresh memory costs a page fault per page.
    struct Spares;
    struct Segment {
        Segment(std::uint64_t at, std::size_t size, std::shared_ptr<Spares> spares);
        // Whichever thread lets go of it last gives its memory back.
        ~Segment();
        Segment(const Segment&) = delete;
        Segment& operator=(const Segment&) = delete;
        std::uint64_t offset;
        std::size_t capacity;
        std::unique_ptr<unsigned char[]> bytes;
        std::shared_ptr<Spares> spares;
    };

public:
    // What a decoding thread may read: the bytes [begin(), end()) as they were when taken.
    class View {
    public:
        std::uint64_t begin() const { return begin_; }
        std::uint64_t end() const { return end_; }
        // Copies the n bytes at offset; they must lie within [begin(), end()).
        void copy(std::uint64_t offset, unsigned char* out, std::size_t n) const;

    private:
        friend class Bzip2InputBuffer;
        std::vector<std::shared_ptr<const Segment>> segments_;
        std::uint64_t begin_ = 0;
        std::uint64_t end_ = 0;
    };

    // The first byte appended is the stream's byte firstOffset.
    explicit Bzip2InputBuffer(Bzip2Budget* budget = nullptr, std::uint64_t firstOffset = 0);
    ~Bzip2InputBuffer();
    Bzip2InputBuffer(const Bzip2InputBuffer&) = delete;
    Bzip2InputBuffer& operator=(const Bzip2InputBuffer&) = delete;

    void append(const unsigned char* bytes, std::size_t n);
    // Bytes before offset are no longer needed.
    void dropBefore(std::uint64_t offset);
    // The bytes from offset (no earlier than begin()) to the end.
    View view(std::uint64_t offset) const;

    std::uint64_t begin() const { return begin_; }
    std::uint64_t end() const { return end_; }
    std::size_t held() const { return static_cast<std::size_t>(end_ - begin_); }

private:
    std::shared_ptr<Spares> spares_;
    std::deque<std::shared_ptr<Segment>> segments_;
    std::uint64_t begin_ = 0;
    std::uint64_t end_ = 0;
};

}  // namespace bmr
