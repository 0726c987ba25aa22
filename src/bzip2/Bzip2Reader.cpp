#include "bzip2/Bzip2Reader.h"

#include "bzip2/Bzip2BlockPipeline.h"
#include "bzip2/Bzip2Pool.h"
#include "bzip2/SequentialBzip2Reader.h"

namespace bmr {

std::string bzip2DataErrorText(int code) { return "bzip2 data error (code " + std::to_string(code) + ")"; }

std::unique_ptr<Bzip2Reader> openBzip2Reader(Bzip2Pool* pool, std::optional<std::uint64_t> compressedSize) {
    // A pool of one thread or none still runs the block pipeline, all of it on the reader's
    // thread: whole blocks go to our block decoder, which is faster than libbz2's stream
    // decoder; and for the fuzz targets the same work in a fixed order, so a run repeats.
    if (pool == nullptr ||
        (compressedSize && *compressedSize < pool->sequentialBelow().value_or(BZIP2_SEQUENTIAL_BELOW))) {
        return std::make_unique<SequentialBzip2Reader>();
    }
    return std::make_unique<Bzip2BlockPipeline>(pool);
}

std::unique_ptr<Bzip2Reader> openBzip2Reader(Bzip2Pool* pool, std::optional<std::uint64_t> compressedSize,
                                             const Bzip2ReaderOptions& options) {
    if (!options.boundaries && !options.continueFrom) {
        return openBzip2Reader(pool, compressedSize);
    }
    // Only the pipeline knows where its blocks end. Without two threads to share the work it
    // runs on the caller's thread alone: a pool thread on the same processor would only take
    // turns with it.
    Bzip2BlockPipeline::Limits limits;
    limits.callerAlone = pool == nullptr || pool->size() < 2;
    return std::make_unique<Bzip2BlockPipeline>(pool, limits, options);
}

}  // namespace bmr
