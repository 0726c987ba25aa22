#pragma once

#include <cstddef>
#include <vector>

#include "bzip2/Bzip2BlockJob.h"

namespace bmr {

// Chunks of decoded bytes kept for reuse: fresh memory costs a page fault per page, and the
// peak is the same. Keeps at most `keep`; the owner serialises every call.
class Bzip2ChunkPool {
public:
    explicit Bzip2ChunkPool(std::size_t keep) : keep_(keep) {}

    // An empty chunk.
    Bzip2Chunk take();
    // Takes a chunk back (or lets it go); chunk is empty afterwards.
    void give(Bzip2Chunk&& chunk);

    std::size_t kept() const { return spare_.size(); }

private:
    std::size_t keep_;
    std::vector<Bzip2Chunk> spare_;
};

}  // namespace bmr
