#include "bzip2/Bzip2Reader.h"

#include "bzip2/Bzip2BlockPipeline.h"
#include "bzip2/Bzip2Pool.h"
#include "bzip2/SequentialBzip2Reader.h"

namespace bmr {

std::string bzip2DataErrorText(int code) { return "bzip2 data error (code " + std::to_string(code) + ")"; }

std::unique_ptr<Bzip2Reader> openBzip2Reader(Bzip2Pool* pool, std::optional<std::uint64_t> compressedSize) {
    // With one thread to give, the reader's own thread and that one share a single processor.
    if (pool == nullptr || pool->size() < 2 || (compressedSize && *compressedSize < BZIP2_SEQUENTIAL_BELOW)) {
        return std::make_unique<SequentialBzip2Reader>();
    }
    return std::make_unique<Bzip2BlockPipeline>(pool);
}

}  // namespace bmr
