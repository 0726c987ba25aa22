#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "bzip2/BlockDecoder.h"

namespace bmr::bzip2 {

// Where each block of a stream lies, as the block decoder found it going through the stream
// from the front.
struct BlockSpan {
    std::uint64_t startBit;  // the block's magic
    std::uint64_t endBit;    // just after its end-of-block symbol
    std::uint32_t crc;
};

struct StreamOutcome {
    bool ok = false;       // the whole stream decoded, every CRC right
    bool limited = false;  // stopped at the output limit
    BlockError error = BlockError::None;
    std::vector<BlockSpan> blocks;
};

// Decodes one whole bzip2 stream ("BZh" and a level, blocks, the end magic and the combined
// CRC) block after block with BlockDecoder, handing the output to sink in pieces; stops after
// outputLimit bytes. Bytes after the stream's end are not looked at. The reference loop for
// tests, benchmarks and fuzzing; the download path finds its blocks in parallel instead.
// decoder, when given, is used instead of a fresh one (keeping its buffers).
StreamOutcome decodeStream(std::span<const unsigned char> input,
                           const std::function<void(const unsigned char*, std::size_t)>& sink,
                           std::size_t outputLimit = SIZE_MAX, BlockDecoder* decoder = nullptr);

}  // namespace bmr::bzip2
