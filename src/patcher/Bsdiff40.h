#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "patcher/ByteSource.h"

namespace bmr {

class Bzip2Pool;

// No game file comes near this; a header that claims more is not a patch for one.
inline constexpr std::uint64_t BSDIFF_MAX_NEW_SIZE = std::uint64_t{1} << 38;
inline constexpr std::size_t BSDIFF_HEADER_SIZE = 32;

struct Bsdiff40Header {
    std::uint64_t controlLength = 0;
    std::uint64_t diffLength = 0;
    std::uint64_t newSize = 0;
    // The most a well-formed patch with this header can hold, header included: the
    // extra block never needs more than the bzip2 bound of the new size.
    std::uint64_t maxPatchSize() const;
};

// Reads and checks the 32-byte header (magic, three lengths none negative, block lengths
// within what bzip2 can need for the new size, the new size within maxNewSize).
// Throws PatchApplyError.
Bsdiff40Header parseBsdiff40Header(std::string_view header, std::uint64_t maxNewSize = BSDIFF_MAX_NEW_SIZE);

// Applies a BSDIFF40 patch to old, giving the new content front to back to onOutput in
// pieces of at most 1 MiB. Every length and position is checked before it is used;
// memory stays bounded whatever the header claims. A patch that cannot be applied
// throws PatchApplyError, possibly after some output; onOutput's and the sources' own
// exceptions pass through. With a pool, the patch's bzip2 blocks are decoded on its
// threads ahead of their use.
void applyBsdiff40(const ByteSource& patch, const ByteSource& old,
                   const std::function<void(std::string_view)>& onOutput,
                   std::uint64_t maxNewSize = BSDIFF_MAX_NEW_SIZE, Bzip2Pool* pool = nullptr);

}  // namespace bmr
