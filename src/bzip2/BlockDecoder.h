#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace bmr::bzip2 {

// Why a block was refused. libbz2 refuses exactly the same blocks (as BZ_DATA_ERROR, or by
// waiting for input that never comes); the kinds only say where the fault was seen.
enum class BlockError : std::uint8_t {
    None,
    BadMagic,    // the block does not start with 0x314159265359
    Truncated,   // the block needs bits past the end it was given
    BadTables,   // byte map, group count, selector count, a selector or a code length
    BadSymbols,  // a Huffman code no symbol has, too few selectors, a run or block over the level's size
    BadOrigPtr,  // the start of the inverse transform lies outside the block
    CutRun,      // four equal bytes end the block with no length byte after them
    BadCrc,      // the decoded bytes do not have the stored CRC
};

const char* describe(BlockError error);

// The CRC bzip2 puts on blocks: CRC-32, polynomial 0x04C11DB7, most significant bit first.
std::uint32_t blockCrc(std::uint32_t crc, const unsigned char* bytes, std::size_t n);
inline constexpr std::uint32_t BLOCK_CRC_INIT = 0xFFFFFFFFu;

// Decodes one bzip2 block whose compressed bits are all in memory.
//
// read() takes the bits [startBit, endBit) of `input` (bit 0 is the most significant bit of
// input[0]); startBit is where the block's 48-bit magic starts, endBit is the first bit that
// is not the block's (the next magic, or the end of what there is). It decodes the symbols
// and prepares the inverse transform; write() then hands out the block's bytes, as many as
// fit, and can be called until it returns fewer than asked. No bit at or past endBit is
// read: a block that would need one is refused as Truncated.
//
// One decoder is reused block after block; it keeps its buffers (9 bytes per byte of the
// largest level seen: 8.1 MB at level 9) for the next one.
class BlockDecoder {
public:
    BlockDecoder();
    ~BlockDecoder();
    BlockDecoder(const BlockDecoder&) = delete;
    BlockDecoder& operator=(const BlockDecoder&) = delete;

    // level is the stream header's digit, 1..9: a block holds at most level * 100000 bytes
    // before its runs of four are expanded.
    BlockError read(std::span<const unsigned char> input, std::uint64_t startBit, std::uint64_t endBit, int level);

    // Writes up to room bytes of the block read last; fewer means the block is done
    // (status() None, the CRC checked) or failed (status() says why). The bytes of a block
    // that fails its CRC are all written before BadCrc is known: keep them apart until then.
    std::size_t write(unsigned char* out, std::size_t room);

    BlockError status() const { return status_; }
    bool finished() const { return finished_; }
    // Bits from startBit to just after the block's end-of-block symbol.
    std::uint64_t bitsConsumed() const { return consumed_; }
    std::uint32_t storedCrc() const { return storedCrc_; }
    // The CRC of the bytes written so far; the block's CRC once finished().
    std::uint32_t computedCrc() const { return ~crc_; }
    bool randomised() const { return randomised_; }
    // The block's size before its runs of four are expanded.
    std::size_t symbolBytes() const { return blockSize_; }

private:
    struct Tables;
    BlockError fail(BlockError error);
    BlockError readTables(int level);
    BlockError readSymbols();
    void prepareWalk();
    void join(std::uint32_t pos);
    template <bool Randomised>
    std::size_t walk(unsigned char* out, std::size_t room);

    std::unique_ptr<Tables> tables_;
    std::unique_ptr<unsigned char[]> input_;
    std::size_t inputCapacity_ = 0;
    std::unique_ptr<unsigned char[]> bytes_;  // the transform's last column
    std::unique_ptr<std::uint32_t[]> links_;  // the inverse transform: (next << 8) | byte
    std::unique_ptr<std::uint32_t[]> back_;   // the same, backwards
    std::size_t capacity_ = 0;
    std::size_t blockMax_ = 0;
    std::size_t blockSize_ = 0;

    std::uint64_t consumed_ = 0;
    std::uint64_t limit_ = 0;
    std::uint32_t storedCrc_ = 0;
    std::uint32_t origPtr_ = 0;
    bool randomised_ = false;
    BlockError status_ = BlockError::None;
    bool finished_ = true;

    // The walk, resumable between write() calls.
    std::uint32_t pos_ = 0;
    std::size_t used_ = 0;  // bytes taken from the transform
    int last_ = -1;         // the byte a run is being counted for, -1 after a run's length
    int run_ = 0;
    unsigned char pendingByte_ = 0;
    std::size_t pending_ = 0;    // copies of pendingByte_ still to write
    std::size_t half_ = 0;       // bytes the walk from the front takes before it joins
    std::uint32_t backPos_ = 0;  // the walk from the end
    std::size_t backLeft_ = 0;
    bool joined_ = false;
    int randLeft_ = 0;
    int randIndex_ = 0;
    std::uint32_t crc_ = BLOCK_CRC_INIT;
};

}  // namespace bmr::bzip2
