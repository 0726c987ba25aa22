// Our block decoder against libbz2 on arbitrary bytes taken as one bzip2 stream, decoded
// block after block by ours and whole by libbz2, each up to a bound. Where neither reaches
// the bound, both accept with the same bytes or both refuse. Where one stops at the bound,
// what both wrote agrees as far as the shorter goes (libbz2 writes a block's bytes before it
// checks the block's CRC, as ours does).

#include <bzlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "BlockMutator.h"
#include "bzip2/BlockStream.h"

namespace {

constexpr std::size_t OUTPUT_LIMIT = std::size_t{1} << 20;

struct Outcome {
    std::vector<unsigned char> out;
    bool ok = false;
    bool limited = false;
};

// libbz2's memory kept from one input to the next, as ours is: the sanitizers make fresh
// megabytes slow.
struct Reuse {
    std::vector<std::pair<std::size_t, void*>> free;
    static void* allocate(void* self, int n, int m) {
        auto& r = *static_cast<Reuse*>(self);
        const std::size_t size = static_cast<std::size_t>(n) * static_cast<std::size_t>(m);
        for (auto it = r.free.begin(); it != r.free.end(); ++it) {
            if (it->first == size) {
                auto* head = static_cast<std::size_t*>(it->second);
                r.free.erase(it);
                return head + 2;
            }
        }
        auto* p = static_cast<std::size_t*>(std::malloc(size + 16));
        *p = size;
        return p + 2;
    }
    static void release(void* self, void* p) {
        auto* head = static_cast<std::size_t*>(p) - 2;
        static_cast<Reuse*>(self)->free.emplace_back(*head, head);
    }
};

Outcome reference(const std::uint8_t* data, std::size_t size) {
    static Reuse& reuse = *new Reuse;  // never destroyed: what it holds stays reachable to the end
    Outcome o;
    bz_stream s{};
    s.bzalloc = &Reuse::allocate;
    s.bzfree = &Reuse::release;
    s.opaque = &reuse;
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) {
        std::abort();
    }
    std::vector<char> buffer(1 << 16);
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
    s.avail_in = static_cast<unsigned int>(size);
    for (;;) {
        const std::size_t room = std::min(buffer.size(), OUTPUT_LIMIT - o.out.size());
        s.next_out = buffer.data();
        s.avail_out = static_cast<unsigned int>(room);
        const int rc = BZ2_bzDecompress(&s);
        const std::size_t n = room - s.avail_out;
        o.out.insert(o.out.end(), buffer.data(), buffer.data() + n);
        if (rc == BZ_STREAM_END) {
            o.ok = true;
            break;
        }
        if (rc != BZ_OK) {
            break;
        }
        if (o.out.size() == OUTPUT_LIMIT) {
            o.limited = true;
            break;
        }
        // Everything given and no more output: libbz2 waits for bits that will never come.
        if (s.avail_in == 0 && n < room) {
            break;
        }
    }
    BZ2_bzDecompressEnd(&s);
    return o;
}

}  // namespace

// libFuzzer's own byte mutations, for inputs that do not read as a stream and a quarter of
// those that do: damage anywhere, not only in the fields.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
    if (seed % 4 != 0) {
        const auto crcOf = [](const std::string& stream) -> std::optional<std::uint32_t> {
            const Outcome o = reference(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
            if (o.limited) {
                return std::nullopt;
            }
            return ~bmr::bzip2::blockCrc(bmr::bzip2::BLOCK_CRC_INIT, o.out.data(), o.out.size());
        };
        if (const std::size_t n = bmr::fuzz::mutateBlocks(data, size, maxSize, seed / 4, crcOf)) {
            return n;
        }
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" std::size_t LLVMFuzzerCustomCrossOver(const std::uint8_t* a, std::size_t aSize, const std::uint8_t* b,
                                                 std::size_t bSize, std::uint8_t* out, std::size_t maxSize,
                                                 unsigned int seed) {
    return bmr::fuzz::crossBlocks(a, aSize, b, bSize, out, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Outcome theirs = reference(data, size);
    static bmr::bzip2::BlockDecoder decoder;
    Outcome ours;
    const auto result = bmr::bzip2::decodeStream(
        {data, size}, [&ours](const unsigned char* p, std::size_t n) { ours.out.insert(ours.out.end(), p, p + n); },
        OUTPUT_LIMIT, &decoder);
    ours.ok = result.ok;
    ours.limited = result.limited;

    const std::size_t common = std::min(ours.out.size(), theirs.out.size());
    if (common != 0 && std::memcmp(ours.out.data(), theirs.out.data(), common) != 0) {
        std::abort();  // different bytes
    }
    if (!ours.limited && !theirs.limited) {
        if (ours.ok != theirs.ok) {
            std::abort();  // one accepts what the other refuses
        }
        if (ours.ok && ours.out.size() != theirs.out.size()) {
            std::abort();
        }
    }
    return 0;
}
