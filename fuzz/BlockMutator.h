#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Mutations of bzip2 streams by their block fields rather than their bytes: the input is read
// as fields, one field is changed (a table's code lengths, a selector, the start pointer near
// the block's size, a run at the limits, the number of selectors near the 18002 kept, a run of
// four at the block's end, ...) and the stream written again. Edits that should not break the
// block by themselves come with the repairs that keep the rest of it well-formed (selectors and
// code lengths to fit, the block's CRC), so that most mutants reach deep into decoding.
namespace bmr::fuzz {

// The CRC a block's bytes have, by a decoder that is not the one under test: given a stream
// of that one block, the CRC of everything it decodes, or nothing if that is more than it
// cares to decode.
using CrcOf = std::function<std::optional<std::uint32_t>(const std::string& stream)>;

// The mutant's size in data (at most maxSize), or 0 when the input does not read as a stream
// or no mutant fit: the caller then mutates bytes.
std::size_t mutateBlocks(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed, const CrcOf& crcOf);

// The first blocks of one stream followed by the last of another, or 0 when either does not
// read as a stream.
std::size_t crossBlocks(const std::uint8_t* a, std::size_t aSize, const std::uint8_t* b, std::size_t bSize,
                        std::uint8_t* out, std::size_t maxSize, unsigned seed);

}  // namespace bmr::fuzz
