/*
 * Recycles chunk memory and moves its charge between the budget's two counters: a spare chunk
 * counts as forced, one taken for decoding ahead does not.
 */
#include "bzip2/Bzip2ChunkPool.h"

#include <utility>

namespace bmr {

Bzip2Chunk Bzip2ChunkPool::take(bool forced) {
    if (!spare_.empty()) {
        Bzip2Chunk c = std::move(spare_.back());
        spare_.pop_back();
        c.size = 0;
        if (budget_ != nullptr && !forced) {
            // Given back before being charged again, so that the high-water mark doesn't count the
            // chunk twice.
            budget_->give(BZIP2_CHUNK_BYTES, true);
            budget_->charge(BZIP2_CHUNK_BYTES, false);
            c.forced = false;
        }
        return c;
    }
    // Plain new[] leaves the bytes uninitialised; std::make_unique would zero them.
    std::unique_ptr<char[]> memory(new char[BZIP2_CHUNK_BYTES]);
    if (budget_ != nullptr) {
        // Decoding ahead asks the budget before it produces; a chunk is granted to whoever holds a block.
        budget_->charge(BZIP2_CHUNK_BYTES, forced);
    }
    return Bzip2Chunk(std::move(memory), budget_, forced);
}

void Bzip2ChunkPool::give(Bzip2Chunk&& chunk) {
    if (chunk.bytes && spare_.size() < keep_) {
        if (budget_ != nullptr && !chunk.forced) {
            budget_->give(BZIP2_CHUNK_BYTES, false);
            budget_->charge(BZIP2_CHUNK_BYTES, true);
            // take() relies on this: it moves a spare's charge without looking at its flag.
            chunk.forced = true;
        }
        spare_.push_back(std::move(chunk));
    }
    chunk = {};
}

}  // namespace bmr
