// The BSDIFF40 applier with the old content and the patch both from the input: the first
// four bytes (little-endian) give the old content's length, the old content follows and
// the rest is the patch. The new content a patch may claim is bounded, and the applier
// must never give more than it allowed.

#include <cstdlib>

#include "FuzzInput.h"
#include "common/Errors.h"
#include "patcher/Bsdiff40.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bmr;
    if (size < 4) {
        return -1;
    }
    std::size_t oldLength = 0;
    for (int i = 3; i >= 0; --i) {
        oldLength = (oldLength << 8) | data[i];
    }
    const std::string_view rest = fuzz::asText(data + 4, size - 4);
    oldLength = std::min(oldLength, rest.size());
    const MemorySource old(rest.substr(0, oldLength));
    const MemorySource patch(rest.substr(oldLength));
    constexpr std::uint64_t maxNewSize = std::uint64_t{1} << 20;
    std::uint64_t produced = 0;
    try {
        applyBsdiff40(patch, old,
                      [&produced](std::string_view piece) {
                          produced += piece.size();
                          if (produced > maxNewSize) {
                              std::abort();  // more than the bound the applier was given
                          }
                      },
                      maxNewSize);
    } catch (const FormatError&) {
        // A patch that cannot be applied: the update falls back to a full download.
    }
    return 0;
}
