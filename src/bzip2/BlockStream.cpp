/*
 * Decodes a bzip2 stream from front to back on one thread. After the header, bit marks the next
 * magic: a block magic hands the input to the BlockDecoder, whose output goes through one reused
 * buffer to the sink, and bit then moves on by the bits consumed. The end magic compares the
 * stored CRC with the one combined along the way. Every return carries the spans of the blocks
 * finished so far.
 */
#include "bzip2/BlockStream.h"

#include <algorithm>
#include <memory>

namespace bmr::bzip2 {

namespace {

constexpr std::uint64_t BLOCK_MAGIC = 0x314159265359;
constexpr std::uint64_t END_MAGIC = 0x177245385090;
constexpr std::size_t PIECE = std::size_t{1} << 18;

// Does no bounds check; callers first compare total - bit with the bits they need.
std::uint64_t bitsAt(std::span<const unsigned char> input, std::uint64_t bit, unsigned count) {
    std::uint64_t v = 0;
    for (unsigned k = 0; k < count; ++k, ++bit) {
        const unsigned byte = input[static_cast<std::size_t>(bit / 8)];
        v = (v << 1) | ((byte >> (7 - bit % 8)) & 1u);
    }
    return v;
}

}  // namespace

StreamOutcome decodeStream(std::span<const unsigned char> input,
                           const std::function<void(const unsigned char*, std::size_t)>& sink, std::size_t outputLimit,
                           BlockDecoder* decoder) {
    StreamOutcome result;
    if (input.size() < 4 || input[0] != 'B' || input[1] != 'Z' || input[2] != 'h' || input[3] < '1' || input[3] > '9') {
        result.error = BlockError::BadMagic;
        return result;
    }
    const int level = input[3] - '0';
    const std::uint64_t total = std::uint64_t{input.size()} * 8;
    std::unique_ptr<BlockDecoder> own;
    if (decoder == nullptr) {
        own = std::make_unique<BlockDecoder>();
        decoder = own.get();
    }
    auto piece = std::make_unique_for_overwrite<unsigned char[]>(PIECE);
    std::size_t written = 0;
    std::uint32_t combined = 0;
    std::uint64_t bit = 32;
    for (;;) {
        if (total - bit < 48) {
            result.error = BlockError::Truncated;
            return result;
        }
        const std::uint64_t magic = bitsAt(input, bit, 48);
        if (magic == END_MAGIC) {
            if (total - bit < 80) {
                result.error = BlockError::Truncated;
                return result;
            }
            result.ok = bitsAt(input, bit + 48, 32) == combined;
            result.error = result.ok ? BlockError::None : BlockError::BadCrc;
            return result;
        }
        if (magic != BLOCK_MAGIC) {
            result.error = BlockError::BadMagic;
            return result;
        }
        if (decoder->read(input, bit, total, level) != BlockError::None) {
            result.error = decoder->status();
            return result;
        }
        while (!decoder->finished()) {
            const std::size_t room = std::min(PIECE, outputLimit - written);
            const std::size_t n = decoder->write(piece.get(), room);
            sink(piece.get(), n);
            written += n;
            // The limit counts as hit only if this block has more to give, so a stream whose
            // output is exactly outputLimit bytes can still end normally. A limited result has ok
            // false and error None.
            if (written == outputLimit && !decoder->finished()) {
                result.limited = true;
                return result;
            }
        }
        // The status is known only once the block is drained, so the sink has already received the
        // bytes of a block that fails here.
        if (decoder->status() != BlockError::None) {
            result.error = decoder->status();
            return result;
        }
        result.blocks.push_back({bit, bit + decoder->bitsConsumed(), decoder->storedCrc()});
        combined = ((combined << 1) | (combined >> 31)) ^ decoder->storedCrc();
        bit += decoder->bitsConsumed();
    }
}

}  // namespace bmr::bzip2
