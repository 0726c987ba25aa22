#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "bzip2/Bzip2Framing.h"

namespace bmr {

// Where the blocks of a stream may begin and end: every place a magic occurs in the bytes
// scanned so far, from the confirmed position on. A candidate is taken, in order, once the
// bits its block's check reads after it are in; a taken candidate is ruled out when a
// block is found to run past it. Single-threaded: the pipeline serialises every call.
class Bzip2BlockBoundaries {
public:
    // A candidate is acted on once this many bits after it are in.
    static constexpr std::uint64_t READY_BITS = 64;

    // The first byte scanned is the stream's byte firstByte.
    explicit Bzip2BlockBoundaries(std::uint64_t firstBit = BZIP2_HEADER_BITS, std::uint64_t firstByte = 0)
        : scanner_(firstBit, firstByte), scannedBits_(8 * firstByte) {}

    // Scans the n bytes that follow those scanned before.
    void scan(const unsigned char* bytes, std::size_t n);
    std::uint64_t scannedBits() const { return scannedBits_; }

    // The next candidate not taken yet, when it is ready; it is then taken.
    std::optional<MagicPosition> takeReady();
    // The first candidate not taken yet, ready or not.
    std::optional<MagicPosition> firstUntaken() const;
    bool hasReadyUntaken() const;

    // The taken candidate at bit, if there is one.
    std::optional<MagicPosition> takenAt(std::uint64_t bit) const;
    // The first taken candidate after bit.
    std::optional<MagicPosition> takenAfter(std::uint64_t bit) const;
    // The first end magic at or after bit, taken or not.
    std::optional<std::uint64_t> firstEndFrom(std::uint64_t bit) const;

    // The candidate at bit lies inside a block's data.
    void ruleOut(std::uint64_t bit);
    // Candidates before bit are settled.
    void dropBefore(std::uint64_t bit);
    void clear();

    std::size_t size() const { return candidates_.size(); }

private:
    MagicScanner scanner_;
    std::vector<MagicPosition> found_;
    std::deque<MagicPosition> candidates_;  // in order of their bits
    std::size_t taken_ = 0;                 // how many of the first candidates are taken
    std::deque<std::uint64_t> ends_;        // the end magics among them
    std::uint64_t scannedBits_ = 0;
};

}  // namespace bmr
