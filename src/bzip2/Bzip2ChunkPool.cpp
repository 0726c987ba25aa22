#include "bzip2/Bzip2ChunkPool.h"

#include <utility>

namespace bmr {

Bzip2Chunk Bzip2ChunkPool::take() {
    if (!spare_.empty()) {
        Bzip2Chunk c = std::move(spare_.back());
        spare_.pop_back();
        c.size = 0;
        return c;
    }
    return Bzip2Chunk{std::unique_ptr<char[]>(new char[BZIP2_CHUNK_BYTES]), 0};
}

void Bzip2ChunkPool::give(Bzip2Chunk&& chunk) {
    if (chunk.bytes && spare_.size() < keep_) {
        spare_.push_back(std::move(chunk));
    }
    chunk = {};
}

}  // namespace bmr
