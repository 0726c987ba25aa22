#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bmr {

// The bit-level layout of a bzip2 stream: "BZh" and a level digit, then blocks that each
// begin with a 48-bit magic at any bit offset, then a 48-bit end magic, the combined CRC
// and padding to a byte. Bits are numbered from the first byte's most significant bit.
inline constexpr std::uint64_t BZIP2_BLOCK_MAGIC = 0x314159265359;
inline constexpr std::uint64_t BZIP2_END_MAGIC = 0x177245385090;
inline constexpr unsigned BZIP2_MAGIC_BITS = 48;
inline constexpr std::uint64_t BZIP2_HEADER_BITS = 32;

enum class MagicKind { Block, End };

struct MagicPosition {
    std::uint64_t bit;
    MagicKind kind;
};

// Finds every bit position at which either magic starts, in bytes that arrive piece by
// piece. A position found is only a candidate: the same 48 bits can occur inside a block's
// compressed data.
class MagicScanner {
public:
    // Positions before firstBit are not reported. The first byte scanned is the stream's byte
    // firstByte: a stream continued in the middle is scanned from there on.
    explicit MagicScanner(std::uint64_t firstBit = BZIP2_HEADER_BITS, std::uint64_t firstByte = 0)
        : firstBit_(firstBit), scanned_(firstByte) {}

    // Scans the n bytes that follow those already scanned, appending what it finds in order.
    void scan(const unsigned char* bytes, std::size_t n, std::vector<MagicPosition>& found);

private:
    std::uint64_t firstBit_;
    std::uint64_t window_ = 0;
    std::uint64_t scanned_ = 0;
};

// The combined CRC of a stream folds in each block's CRC in order.
inline std::uint32_t foldBlockCrc(std::uint32_t combined, std::uint32_t block) {
    return ((combined << 1) | (combined >> 31)) ^ block;
}

// Bits [bit, bit + count) of bytes as a number, count at most 57.
std::uint64_t readBits(const unsigned char* bytes, std::uint64_t bit, unsigned count);

// Fills out[0..n) with the bits of src that start at bit `bit`, so that they begin on a
// byte boundary: out[k] holds bits [bit + 8k, bit + 8k + 8). src must hold every byte those
// bits lie in.
void copyShifted(const unsigned char* src, std::uint64_t bit, unsigned char* out, std::size_t n);

}  // namespace bmr
