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

}  // namespace bmr
