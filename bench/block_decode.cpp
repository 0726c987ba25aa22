// One core's bzip2 block decoding, ours against libbz2, block by block: the stream's blocks
// are found first (not timed), each is then decoded on its own into a 256 KiB chunk, ours
// from the stream's bits in place, libbz2 from the block re-framed as a one-block stream
// (its memory reused between blocks, as the pipeline's table cache does). Both outputs are
// checked against libbz2's decoding of the whole stream before anything is timed.
// Prints "<decoder> <seconds> <MB/s>" for the decoder asked.
// Usage: block_decode ours|libbz2|check <file.bz2> [rounds]

#include <bzlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bzip2/BlockDecoder.h"
#include "bzip2/BlockStream.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr std::size_t CHUNK = std::size_t{1} << 18;

Bytes load(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Appends bits to out, highest first. used counts all bits in out, so code that fills out directly
// must set used to match. put(5, 3) on an empty writer gives the byte 0xA0 and used 3.
struct BitWriter {
    Bytes out;
    unsigned used = 0;
    void put(std::uint64_t value, unsigned count) {
        for (unsigned k = count; k-- > 0;) {
            // A new byte starts as zero and bits are only ORed in, so the unused end of the last
            // byte is zero padding.
            if (used % 8 == 0) {
                out.push_back(0);
            }
            out.back() = static_cast<unsigned char>(out.back() | (((value >> k) & 1u) << (7 - used % 8)));
            ++used;
        }
    }
};

// Copies the bits from startBit up to but not including endBit behind a fresh stream header, whose
// 32 bits put the block on a byte boundary, then closes the stream. The header keeps the level
// digit from stream[3], since it sets the block size libbz2 allows.
Bytes reframe(const Bytes& stream, const bmr::bzip2::BlockSpan& block) {
    BitWriter w;
    w.out = {'B', 'Z', 'h', stream[3]};
    w.used = 32;
    std::uint64_t bit = block.startBit;
    for (; bit + 8 <= block.endBit; bit += 8) {
        const std::size_t i = static_cast<std::size_t>(bit / 8);
        const unsigned s = static_cast<unsigned>(bit % 8);
        const unsigned a = stream[i];
        // b is fetched even when s is 0, so at the stream's last byte the index test prevents a
        // read past the end.
        const unsigned b = i + 1 < stream.size() ? stream[i + 1] : 0u;
        // Joins the low 8 - s bits of a with the top s bits of b: with s = 3, a = 0xB3 and b =
        // 0xCA this gives 0x9E.
        const unsigned v = s == 0 ? a : ((a << s) | (b >> (8 - s))) & 0xFFu;
        w.put(v, 8);
    }
    for (; bit < block.endBit; ++bit) {
        const unsigned byte = stream[static_cast<std::size_t>(bit / 8)];
        w.put((byte >> (7 - bit % 8)) & 1u, 1);
    }
    // The end-of-stream marker, then the combined CRC. That value starts at 0 and is rotated and
    // XORed with each block's CRC, so for a single block it is the block's CRC itself.
    w.put(0x177245385090, 48);
    w.put(block.crc, 32);
    return w.out;
}

// libbz2's memory, kept between blocks.
struct Reuse {
    std::multimap<std::size_t, void*> free;
    // libbz2 hands back only the pointer on release, so its size is remembered here.
    std::map<void*, std::size_t> sizes;
    static void* allocate(void* self, int n, int m) {
        auto& r = *static_cast<Reuse*>(self);
        const std::size_t size = static_cast<std::size_t>(n) * static_cast<std::size_t>(m);
        // Only an exact size is reused. Blocks framed from one stream share the level digit, so
        // after the first one libbz2 asks for the same sizes again and malloc is not reached.
        if (auto it = r.free.find(size); it != r.free.end()) {
            void* p = it->second;
            r.free.erase(it);
            return p;
        }
        void* p = std::malloc(size);
        r.sizes[p] = size;
        return p;
    }
    static void release(void* self, void* p) {
        auto& r = *static_cast<Reuse*>(self);
        r.free.emplace(r.sizes[p], p);
    }
};

// Decodes all of stream through chunk, which must hold CHUNK bytes. sink gets the output as it
// comes, so it may already have taken some when the result is false.
template <typename Sink>
bool libbz2Decode(const Bytes& stream, Reuse& reuse, unsigned char* chunk, Sink sink) {
    bz_stream s{};
    s.bzalloc = &Reuse::allocate;
    s.bzfree = &Reuse::release;
    s.opaque = &reuse;
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) {
        return false;
    }
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(stream.data()));
    s.avail_in = static_cast<unsigned int>(stream.size());
    int rc = BZ_OK;
    while (rc == BZ_OK) {
        s.next_out = reinterpret_cast<char*>(chunk);
        s.avail_out = static_cast<unsigned int>(CHUNK);
        rc = BZ2_bzDecompress(&s);
        sink(chunk, CHUNK - s.avail_out);
        // No input left, nothing written and still BZ_OK means the stream is cut short. Without
        // this test the loop would never end.
        if (rc == BZ_OK && s.avail_in == 0 && s.avail_out == CHUNK) {
            rc = BZ_DATA_ERROR;
        }
    }
    BZ2_bzDecompressEnd(&s);
    return rc == BZ_STREAM_END;
}

template <typename Sink>
bool oursDecode(bmr::bzip2::BlockDecoder& decoder, const Bytes& stream, const bmr::bzip2::BlockSpan& block,
                unsigned char* chunk, Sink sink) {
    if (decoder.read(stream, block.startBit, block.endBit, stream[3] - '0') != bmr::bzip2::BlockError::None) {
        return false;
    }
    while (!decoder.finished()) {
        sink(chunk, decoder.write(chunk, CHUNK));
    }
    // An error that shows up only while writing counts as a refusal too.
    return decoder.status() == bmr::bzip2::BlockError::None;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ours|libbz2|check <file.bz2> [rounds]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const Bytes stream = load(argv[2]);
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 1;
    Bytes whole;
    const auto outcome = bmr::bzip2::decodeStream(
        stream, [&whole](const unsigned char* p, std::size_t n) { whole.insert(whole.end(), p, p + n); });
    if (!outcome.ok) {
        std::fprintf(stderr, "our decoder refused the stream: %s\n", bmr::bzip2::describe(outcome.error));
        return 1;
    }
    // Built before the clock starts, so that shifting bits is not charged to libbz2. framed[i] and
    // outcome.blocks[i] are the same block.
    std::vector<Bytes> framed;
    for (const auto& block : outcome.blocks) {
        framed.push_back(reframe(stream, block));
    }
    std::vector<unsigned char> chunk(CHUNK);
    Reuse reuse;
    bmr::bzip2::BlockDecoder decoder;

    if (mode == "check") {
        Bytes reference;
        const bool ok = libbz2Decode(stream, reuse, chunk.data(), [&](const unsigned char* p, std::size_t n) {
            reference.insert(reference.end(), p, p + n);
        });
        Bytes blocks;
        Bytes ours;
        // Both vectors grow in stream order, so the joined blocks must equal the decoding of the
        // whole stream.
        for (std::size_t i = 0; i < framed.size(); ++i) {
            const auto keep = [](Bytes& to) {
                return [&to](const unsigned char* p, std::size_t n) { to.insert(to.end(), p, p + n); };
            };
            if (!libbz2Decode(framed[i], reuse, chunk.data(), keep(blocks)) ||
                !oursDecode(decoder, stream, outcome.blocks[i], chunk.data(), keep(ours))) {
                std::fprintf(stderr, "block %zu refused\n", i);
                return 1;
            }
        }
        if (!ok || reference != whole || reference != blocks || reference != ours) {
            std::fprintf(stderr, "outputs differ\n");
            return 1;
        }
        std::printf("check: %zu blocks, %zu bytes, identical\n", framed.size(), reference.size());
        return 0;
    }

    std::size_t total = 0;
    // Only counts, so neither decoder's time includes storing the output.
    const auto count = [&total](const unsigned char*, std::size_t n) { total += n; };
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t i = 0; i < framed.size(); ++i) {
            const bool ok = mode == "ours" ? oursDecode(decoder, stream, outcome.blocks[i], chunk.data(), count)
                                           : libbz2Decode(framed[i], reuse, chunk.data(), count);
            if (!ok) {
                std::fprintf(stderr, "block %zu refused\n", i);
                return 1;
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // total covers all rounds: 2 rounds of 450,000,000 decoded bytes in 3 seconds print 300.0.
    std::printf("%s %.3f %.1f\n", mode.c_str(), seconds, static_cast<double>(total) / seconds / 1e6);
    return 0;
}
