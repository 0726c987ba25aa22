#pragma once

#include <cstddef>
#include <vector>

#include "bzip2/Bzip2BlockJob.h"
#include "bzip2/Bzip2Budget.h"

namespace bmr {

// Chunks of decoded bytes kept for reuse: fresh memory costs a page fault per page, and the
// peak is the same. Keeps at most `keep`; every chunk in use or kept counts in the budget,
// when there is one, kept ones as part of the stream's floor. The owner serialises every call.
class Bzip2ChunkPool {
public:
    Bzip2ChunkPool(std::size_t keep, Bzip2Budget* budget) : keep_(keep), budget_(budget) {}
    Bzip2ChunkPool(const Bzip2ChunkPool&) = delete;
    Bzip2ChunkPool& operator=(const Bzip2ChunkPool&) = delete;

    // An empty chunk; forced: for the block being read, else for one decoded ahead.
    Bzip2Chunk take(bool forced);
    // Takes a chunk back (or lets it go); chunk is empty afterwards.
    void give(Bzip2Chunk&& chunk);

    std::size_t kept() const { return spare_.size(); }

private:
    std::size_t keep_;
    Bzip2Budget* budget_;
    std::vector<Bzip2Chunk> spare_;
};

}  // namespace bmr
