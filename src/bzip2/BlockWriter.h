#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bzip2/BlockFields.h"

// A deliberately simple bzip2 encoder for tests and fuzzing: plain suffix sorting, fixed-length
// (mostly incomplete) codes, and a knob for every field a decoder has to check, so that a test
// can build the exact block it needs, well-formed or not. Only for small inputs.
namespace bmr::bzip2::fields {

struct BlockKnobs {
    int level = 9;
    // The bytes before the runs of four are taken out; otherwise the runs are encoded here.
    bool preEncoded = false;
    bool randomised = false;  // flip bytes as old encoders did, and say so
    int groups = 2;
    bool cycleSelectors = false;  // group i % groups for the i-th 50 symbols, else always 0
    std::optional<int> selectorCount;
    int selectorDelta = 0;                          // more (or fewer) selectors than the symbols need
    std::optional<int> selectorValue;               // this move-to-front value for every selector
    std::optional<std::pair<int, int>> selectorAt;  // this value for the selector at this index
    // Code length of symbol s in group g; the default is the same short fixed length for all.
    std::function<int(int g, int s, int fixed)> length;
    std::optional<int> firstLength;  // the 5-bit start of the lengths, if not the first length
    std::optional<std::uint32_t> crc;
    std::optional<std::uint32_t> origPtr;
    bool emptyMap = false;
    // Replaces the n-th symbol (after the runs are coded, before the end-of-block symbol is
    // appended) by these raw bits, as a string of '0' and '1'.
    std::optional<std::pair<std::size_t, std::string>> rawSymbol;
    // Appended before the end-of-block symbol: this many RUNA symbols more.
    int extraRunA = 0;
    // Appended before the end-of-block symbol: a run of this many copies of the front byte.
    std::size_t extraRun = 0;
};

// One block holding data, as its fields; the CRC is data's unless knobs.crc says otherwise.
Block encodeBlock(const std::string& data, const BlockKnobs& knobs = {});

// One whole stream, "BZh" to the combined CRC, of one block holding data.
std::string encodeStream(const std::string& data, const BlockKnobs& knobs = {});

// The bytes the block's walk gives when the output is data: its runs of four with a length.
std::string runLengthEncode(const std::string& data);

// The output of a block whose walk gives these bytes; four equal bytes at the end, with no
// length after them, stay as they are.
std::string runLengthDecode(const std::string& walked);

}  // namespace bmr::bzip2::fields
