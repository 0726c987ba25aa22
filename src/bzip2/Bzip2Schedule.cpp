#include "bzip2/Bzip2Schedule.h"

namespace bmr {

namespace {

using Stage = Bzip2BlockJob::Stage;

// A few large blocks' worth of work that may go to false starts before the ratio counts.
constexpr std::uint64_t WASTE_ALLOWANCE = std::uint64_t{4} << 20;
// False starts decoded ahead beyond the real blocks: each also costs libbz2 work that the
// byte counts do not show (its tables are set up for the block's claimed size).
constexpr std::uint64_t FALSE_START_ALLOWANCE = 16;
// Blocks smaller than this, compressed and decoded bytes together, take less time to decode
// than to hand to another thread and back.
constexpr std::uint64_t SMALL_BLOCK_WORK = std::uint64_t{64} << 10;
// Blocks seen before their size counts.
constexpr std::uint64_t SIZE_SAMPLE = 16;

}  // namespace

bool bzip2MayRun(const Bzip2JobFacts& job, bool asHead, const Bzip2PipelineFacts& stream) {
    if (job.claimed || job.discarded || stream.stopped) {
        return false;
    }
    if (!asHead && !stream.speculate) {
        return false;
    }
    switch (job.stage) {
    case Stage::Body:
        if (!job.hasEnd) {
            // Only a block known to start here decodes without knowing its end.
            return asHead && (stream.openBits > job.ranWith || (stream.final && !job.ranFinal));
        }
        // A block decoded ahead takes libbz2's tables until it is done: none is started
        // while as many are under way as there are threads, while the bytes held ahead
        // fill up, or while another waits for room to go on.
        if (asHead || job.started) {
            return !job.starved;
        }
        return stream.tablesInUse < stream.maxTables && stream.nonHeadReady <= stream.heldOutput / 2 &&
               !stream.aheadPaused && !stream.budgetFull;
    case Stage::Output:
        // A paused block goes on once half its allowance has been taken.
        if (asHead) {
            return job.streaming ? job.readyBytes <= stream.headAhead / 2 : job.readyBytes < stream.headAhead;
        }
        return stream.nonHeadReady <= stream.heldOutput / 2 && !stream.budgetFull;
    case Stage::Trailer:
        return true;
    case Stage::Done:
    case Stage::Failed:
        return false;
    }
    return false;
}

bool bzip2MayProduce(bool asHead, std::size_t readyBytes, const Bzip2PipelineFacts& stream) {
    return asHead ? readyBytes < stream.headAhead : stream.nonHeadReady < stream.heldOutput && !stream.budgetFull;
}

bool bzip2MaySpeculate(const Bzip2Waste& waste) {
    const bool smallBlocks = waste.realBlocks >= SIZE_SAMPLE && waste.useful < SMALL_BLOCK_WORK * waste.realBlocks;
    return !smallBlocks && waste.wasted <= waste.useful + WASTE_ALLOWANCE &&
           waste.falseStarts <= waste.realBlocks + FALSE_START_ALLOWANCE;
}

}  // namespace bmr
