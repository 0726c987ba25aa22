#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "bzip2/BlockDecoder.h"
#include "bzip2/Bzip2Budget.h"

namespace bmr {

// Our block decoder with the buffer a block's bits are copied into.
struct Bzip2OwnDecoder {
    bzip2::BlockDecoder decoder;
    std::vector<unsigned char> input;
    std::uint64_t charged = 0;  // what it counts in the budget
};

// The block decoders of a pool, reused block after block: each keeps 9 bytes per byte of
// its level (8.1 MB at level 9) and the block's bits, and fresh memory costs a page fault
// per page. A decoder counts in the budget as decoding ahead while it exists; when the
// budget has no room for one, take() gives none and the block is decoded by libbz2, whose
// tables the block has already been granted. Safe for any number of threads.
class Bzip2DecoderCache {
public:
    Bzip2DecoderCache(std::size_t keep, Bzip2Budget* budget) : keep_(keep), budget_(budget) {}
    ~Bzip2DecoderCache();
    Bzip2DecoderCache(const Bzip2DecoderCache&) = delete;
    Bzip2DecoderCache& operator=(const Bzip2DecoderCache&) = delete;

    // A decoder with room for level, or null when the budget has none.
    std::unique_ptr<Bzip2OwnDecoder> take(char level);
    // Keeps the decoder, and its share of the budget, for the next block while there are few.
    void give(std::unique_ptr<Bzip2OwnDecoder> decoder);

private:
    void drop(std::unique_ptr<Bzip2OwnDecoder> decoder);

    std::mutex lock_;
    std::size_t keep_;
    Bzip2Budget* budget_;
    std::vector<std::unique_ptr<Bzip2OwnDecoder>> free_;
};

}  // namespace bmr
