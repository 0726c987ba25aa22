#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace bmr {

// The memory every bzip2 stream of a run shares: libbz2's tables, decoded chunks and held
// compressed bytes of all its files and threads. What a stream needs to go on at all (its
// head block's table, a few chunks, the bytes of that block) is always granted, and room
// for it is kept for every open stream; decoding ahead gets only what is left, so that the
// run stays within its limit however many files decode at once. Safe for any number of
// threads.
class Bzip2Budget {
public:
    // What one stream needs to go on at all, kept for each open stream.
    static const std::uint64_t STREAM_FLOOR;

    explicit Bzip2Budget(std::uint64_t limit) : limit_(limit) {}

    // The limit of a run on this many threads: a stream's floor and a little more per thread,
    // and room for one of our block decoders, so that even a run on one thread has one.
    static std::uint64_t limitFor(unsigned threads);

    // forced: what a stream needs to go on, always granted; else decoding ahead, granted only
    // while it leaves every open stream its floor. False when not granted.
    bool take(std::uint64_t bytes, bool forced);
    // Decoding ahead that a check of fits() let through: granted, like forced, but counted
    // as decoding ahead. Checks of streams and threads at the same moment may so pass the
    // limit by what each let through.
    void charge(std::uint64_t bytes, bool forced);
    void give(std::uint64_t bytes, bool forced);
    // Whether decoding ahead may take bytes now.
    bool fits(std::uint64_t bytes) const;

    void openStream();
    void closeStream();

    std::uint64_t limit() const { return limit_; }
    std::uint64_t used() const;
    // The most ever taken at once.
    std::uint64_t highWater() const;

private:
    bool fitsLocked(std::uint64_t bytes) const;

    std::uint64_t limit_;
    mutable std::mutex lock_;
    std::uint64_t forced_ = 0;
    std::uint64_t ahead_ = 0;
    std::uint64_t streams_ = 0;
    std::uint64_t highWater_ = 0;
};

// What a block of a stream at level '1' to '9' takes in libbz2's tables.
std::uint64_t bzip2TableBytes(char level);
// What one of our block decoders for a stream at level '1' to '9' takes: the transform's
// three arrays, its copy of the block's bits and the job's.
std::uint64_t bzip2OwnDecoderBytes(char level);

}  // namespace bmr
