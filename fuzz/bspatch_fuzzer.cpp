// The BSDIFF40 applier with the old content and the patch both from the input: the first
// four bytes (little-endian) give the old content's length, the old content follows and
// the rest is the patch. The new content a patch may claim is bounded, and the applier
// must never give more than it allowed. It runs twice, decoding the patch's blocks where
// they are needed and ahead on a pool's threads: both must succeed with the same bytes or
// both fail. Before failing they may have given different bytes, for different reasons:
// the first can use the bytes of a damaged bzip2 block before its CRC fails, or lose the
// last bytes bzlib gave with an error; the second checks a block before it uses it.

#include <cstdlib>
#include <optional>
#include <string>

#include "FuzzInput.h"
#include "bzip2/Bzip2Pool.h"
#include "common/Errors.h"
#include "patcher/Bsdiff40.h"

namespace {

struct Outcome {
    std::string out;
    std::optional<std::string> failure;
};

Outcome apply(const bmr::ByteSource& patch, const bmr::ByteSource& old, std::uint64_t maxNewSize,
              bmr::Bzip2Pool* pool) {
    Outcome o;
    try {
        bmr::applyBsdiff40(
            patch, old,
            [&o, maxNewSize](std::string_view piece) {
                o.out.append(piece);
                if (o.out.size() > maxNewSize) {
                    std::abort();  // more than the bound the applier was given
                }
            },
            maxNewSize, pool);
    } catch (const bmr::FormatError& e) {
        // A patch that cannot be applied: the update falls back to a full download.
        o.failure = e.what();
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bmr;
    if (size < 4) {
        return -1;
    }
    static Bzip2Pool pool(fuzz::poolThreads());
    // Inputs are small: every stream goes through the block pipeline all the same.
    pool.setSequentialBelow(0);
    std::size_t oldLength = 0;
    for (int i = 3; i >= 0; --i) {
        oldLength = (oldLength << 8) | data[i];
    }
    const std::string_view rest = fuzz::asText(data + 4, size - 4);
    oldLength = std::min(oldLength, rest.size());
    const MemorySource old(rest.substr(0, oldLength));
    const MemorySource patch(rest.substr(oldLength));
    constexpr std::uint64_t maxNewSize = std::uint64_t{1} << 20;
    const Outcome plain = apply(patch, old, maxNewSize, nullptr);
    const Outcome ahead = apply(patch, old, maxNewSize, &pool);
    if (plain.failure.has_value() != ahead.failure.has_value() || (!plain.failure && plain.out != ahead.out)) {
        std::abort();
    }
    return 0;
}
