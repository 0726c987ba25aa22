#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// A bzip2 stream as the fields its bits spell, read from bytes and written back to bytes.
// For tests and fuzzing, which build or change one field of a block and want the rest as it
// was: nothing here checks that the fields make sense together, so a block can be written as
// wrong as a test needs. The launcher itself never uses it.
namespace bmr::bzip2::fields {

struct Block {
    std::uint32_t crc = 0;
    bool randomised = false;
    std::uint32_t origPtr = 0;  // 24 bits
    // The byte map: a bit per 16 byte values, then 16 bits for each range whose bit is set.
    std::uint16_t ranges = 0;
    std::array<std::uint16_t, 16> values{};
    // The selectors as the stream has them, move-to-front values (the number of one bits).
    std::vector<std::uint8_t> selectors;
    // The code length of every symbol, one table per group; their count is the 3-bit group
    // count. firstLengths (when not empty) holds each table's 5-bit start, else its first length.
    std::vector<std::vector<std::uint8_t>> lengths;
    std::vector<std::uint8_t> firstLengths;
    // Every symbol up to and including the end of the block, each written with the code of
    // the group its selector names (the first group where that is no group).
    std::vector<std::uint16_t> symbols;
    // Replaces the n-th symbol by these raw bits, a string of '0' and '1'.
    std::optional<std::pair<std::size_t, std::string>> rawSymbol;

    // The byte values the map names, in order.
    std::vector<unsigned char> usedBytes() const;
    void setUsedBytes(const std::vector<unsigned char>& bytes);
    // The group index each selector stands for, with move-to-front undone; a value past the
    // groups gives 255.
    std::vector<std::uint8_t> selectorGroups() const;
    void setSelectorGroups(const std::vector<std::uint8_t>& groups);
};

struct Stream {
    int level = 9;  // written as the header's digit, '0' + level
    std::vector<Block> blocks;
    // Written after the last block in place of the end of the stream when set: the bits of
    // an input from where its blocks stopped making sense, as a string of '0' and '1'.
    std::optional<std::string> tail;
    // The combined CRC after the end magic; computed from the blocks' stored CRCs when unset.
    std::optional<std::uint32_t> combinedCrc;
};

// The blocks of a stream as far as they can be read as fields: magic, tables with selectors
// below 7 and code lengths in 1..20, symbols each some code of their group up to the end of
// the block within the selectors. What follows the first block that cannot becomes the tail.
// Nothing for an input without a "BZh" header and a level digit, or whose first block does
// not read.
std::optional<Stream> parse(std::span<const unsigned char> input);

std::string write(const Stream& stream);

// The combined CRC of the stream's blocks from their stored CRCs.
std::uint32_t combinedCrc(const std::vector<Block>& blocks);

// Canonical codes from lengths, as every decoder assigns them: by length, then by symbol.
std::vector<std::uint32_t> canonicalCodes(const std::vector<std::uint8_t>& lengths);

}  // namespace bmr::bzip2::fields
