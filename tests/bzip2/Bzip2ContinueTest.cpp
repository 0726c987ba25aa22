// A stream decoded with boundaries, then continued from each boundary it reported by a
// reader of its own, as a download continues in a later process: on the pool's threads, on
// the caller's thread with a one-thread pool's caches, and without any pool.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "Bzip2TestStreams.h"
#include "bzip2/Bzip2Decoder.h"
#include "bzip2/Bzip2Errors.h"
#include "bzip2/Bzip2Framing.h"
#include "bzip2/Bzip2Pool.h"

namespace bmr::test {
namespace {

// Socket-sized pieces, smaller than most blocks here: boundaries show up between feeds.
constexpr std::size_t PIECE = 509;

// ended and endOffset keep their defaults when decoding threw, while out and boundaries hold what
// came before the error.
struct Decoding {
    std::string out;
    std::vector<Bzip2Boundary> boundaries;  // each new one lastBoundary() gave, in order
    bool threw = false;
    bool ended = false;
    std::uint64_t endOffset = 0;
};

// Feeds the stream from its start, or from the byte holding options.continueFrom, and collects
// output and boundaries. pool may be null.
Decoding run(const std::string& stream, Bzip2Pool* pool, const Bzip2ReaderOptions& options) {
    Decoding r;
    std::unique_ptr<Bzip2Reader> owned = openBzip2Reader(pool, stream.size(), options);
    // The reader is handed to the decoder below, but this reference stays good for as long as that
    // decoder lives, which is why it is used only inside the try block.
    const Bzip2Reader& reader = *owned;
    // Boundaries count decoded bytes from the start of the whole stream, while out starts at the
    // continuation point.
    const std::uint64_t before = options.continueFrom ? options.continueFrom->decoded : 0;
    // Read as a patcher would, before it writes each piece of output and after each feed.
    const auto note = [&] {
        const auto b = reader.lastBoundary();
        if (b && (r.boundaries.empty() || *b != r.boundaries.back())) {
            // A caller may commit it once it has written what it was given before.
            EXPECT_LE(b->decoded, before + r.out.size());
            r.boundaries.push_back(*b);
        }
    };
    try {
        Bzip2Decoder decoder(
            [&](std::string_view bytes) {
                // Checked before the bytes are appended, so a boundary that already counted the
                // piece now being handed over would fail the test.
                note();
                r.out.append(bytes);
            },
            std::move(owned));
        note();
        // A boundary may lie inside a byte, and feeding starts with that whole byte: bit 1003 is
        // bit 3 of byte 125.
        const std::size_t from = options.continueFrom ? options.continueFrom->bit / 8 : 0;
        for (std::size_t at = from; at < stream.size(); at += PIECE) {
            decoder.feed(std::string_view(stream).substr(at, PIECE));
            note();
        }
        decoder.finish();
        note();
        r.ended = decoder.ended();
        r.endOffset = reader.endOffset();
    } catch (const DecompressionError&) {
        r.threw = true;
    }
    return r;
}

// The boundaries option is left at its default here, yet the tests expect a continued reader to
// report boundaries.
Bzip2ReaderOptions continuing(const Bzip2Boundary& b) {
    Bzip2ReaderOptions o;
    o.continueFrom = b;
    return o;
}

struct Stream {
    const char* label;
    std::string content;
    std::string compressed;
    std::uint64_t endBit = 0;
    std::set<std::uint64_t> magics;  // every block's start and the end magic's
};

// Takes the magic positions from a scan of the compressed bytes. If several end magics turn up,
// the last one found sets endBit.
Stream make(const char* label, std::string content, std::string compressed) {
    Stream s{label, std::move(content), std::move(compressed), 0, {}};
    for (const MagicPosition& m : candidates(s.compressed)) {
        s.magics.insert(m.bit);
        if (m.kind == MagicKind::End) {
            s.endBit = m.bit;
        }
    }
    return s;
}

// Built on first use and shared by the tests. Some of them pick a stream by index, so the order
// matters.
const std::vector<Stream>& streams() {
    static const std::vector<Stream> all = [] {
        std::vector<Stream> v;
        const std::string text = pseudoText(360000, 11);
        v.push_back(make("level 1, four blocks", text, compressWith(text, 1)));
        // Blocks of a few KiB whose compressed lengths differ: their starts fall on every
        // bit offset within a byte.
        std::vector<std::string> blocks;
        std::string joined;
        // The contents run from 2000 to 5783 bytes, each from its own seed.
        for (unsigned i = 0; i < 40; ++i) {
            const std::string part = pseudoText(2000 + 97 * i, 100 + i);
            blocks.push_back(compressWith(part, 1));
            joined += part;
        }
        v.push_back(make("40 small blocks", joined, joinBlocks(blocks)));
        return v;
    }();
    return all;
}

// The entries point at the pools in this object, so it has to outlive any use of them. A null pool
// is one of the cases.
struct Pools {
    Bzip2Pool one{1};
    Bzip2Pool three{3};
    struct Entry {
        const char* label;
        Bzip2Pool* pool;
    };
    std::vector<Entry> entries() { return {{"no pool", nullptr}, {"one thread", &one}, {"three threads", &three}}; }
};

// The stored combined CRC is the 32 bits right after the end magic, which need not start on a
// byte.
std::uint32_t storedCombinedCrc(const Stream& s) {
    return static_cast<std::uint32_t>(
        readBits(reinterpret_cast<const unsigned char*>(s.compressed.data()), s.endBit + BZIP2_MAGIC_BITS, 32));
}

TEST(Bzip2Continue, FromEveryBoundaryReportedGivesTheRestOfTheStream) {
    Pools pools;
    for (const Stream& s : streams()) {
        for (const auto& [poolLabel, pool] : pools.entries()) {
            SCOPED_TRACE(std::string(s.label) + ", " + poolLabel);
            Bzip2ReaderOptions withBoundaries;
            withBoundaries.boundaries = true;
            const Decoding whole = run(s.compressed, pool, withBoundaries);
            ASSERT_TRUE(whole.ended);
            ASSERT_EQ(whole.out, s.content);
            ASSERT_FALSE(whole.boundaries.empty());
            const Bzip2Boundary& last = whole.boundaries.back();
            // The last boundary is the end magic itself, where all content is decoded and the
            // running CRC must equal the stored one.
            EXPECT_EQ(last.bit, s.endBit);
            EXPECT_EQ(last.decoded, s.content.size());
            EXPECT_EQ(last.combinedCrc, storedCombinedCrc(s));

            // Every boundary any reader reports, the continued ones' included, is right.
            std::map<std::uint64_t, Bzip2Boundary> seen;
            std::vector<Bzip2Boundary> toContinue;
            // The first report of a bit position is kept, and any later report of it, from
            // whichever reader, must match in every field. Only new positions are queued, so the
            // loop below ends once no reader finds another.
            const auto check = [&](const Bzip2Boundary& b) {
                EXPECT_TRUE(s.magics.contains(b.bit)) << b.bit;
                EXPECT_EQ(b.level, '1');
                const auto [it, fresh] = seen.emplace(b.bit, b);
                EXPECT_EQ(it->second, b);
                if (fresh) {
                    toContinue.push_back(b);
                }
            };
            for (const Bzip2Boundary& b : whole.boundaries) {
                check(b);
            }
            // check can append to toContinue while this loop runs, so it goes by index and copies
            // the boundary; an iterator or reference could be left dangling when the vector grows.
            for (std::size_t i = 0; i < toContinue.size(); ++i) {
                const Bzip2Boundary b = toContinue[i];
                SCOPED_TRACE("from bit " + std::to_string(b.bit));
                const Decoding rest = run(s.compressed, pool, continuing(b));
                EXPECT_FALSE(rest.threw);
                EXPECT_TRUE(rest.ended);
                EXPECT_EQ(rest.endOffset, s.compressed.size());
                EXPECT_TRUE(rest.out == s.content.substr(b.decoded));
                ASSERT_FALSE(rest.boundaries.empty());
                // A continued reader first reports the very boundary it was given, so a process
                // stopped again before the next block loses nothing.
                EXPECT_EQ(rest.boundaries.front(), b);
                for (const Bzip2Boundary& later : rest.boundaries) {
                    check(later);
                }
            }
            // For the other two pools the boundaries have to cover all eight bit offsets, so that
            // continuing is tried at every shift within a byte.
            if (std::string(s.label) == "40 small blocks" && pool != &pools.three) {
                std::set<std::uint64_t> offsets;
                for (const auto& [bit, b] : seen) {
                    offsets.insert(bit % 8);
                }
                EXPECT_EQ(offsets.size(), 8u) << "the stream should have boundaries at every bit offset";
            }
        }
    }
}

// The boundaries a whole decoding of the stream reports.
std::vector<Bzip2Boundary> boundariesOf(const Stream& s, Bzip2Pool* pool) {
    Bzip2ReaderOptions withBoundaries;
    withBoundaries.boundaries = true;
    return run(s.compressed, pool, withBoundaries).boundaries;
}

TEST(Bzip2Continue, ABoundaryThatDoesNotHoldFails) {
    const Stream& s = streams()[1];
    Pools pools;
    for (const auto& [poolLabel, pool] : pools.entries()) {
        SCOPED_TRACE(poolLabel);
        const std::vector<Bzip2Boundary> boundaries = boundariesOf(s, pool);
        ASSERT_GE(boundaries.size(), 3u);
        // With at least three boundaries this is neither the first nor the last: of three, it is
        // index 1.
        const Bzip2Boundary middle = boundaries[boundaries.size() / 2];
        const Bzip2Boundary end = boundaries.back();
        ASSERT_EQ(end.bit, s.endBit);
        // Takes the boundary by value, so middle and end stay as they were for the other cases.
        const auto changed = [](Bzip2Boundary b, auto change) {
            change(b);
            return b;
        };
        struct Case {
            const char* label;
            Bzip2Boundary from;
            bool fails;
            std::string out;
        };
        // A wrong combined CRC shows only when it is compared at the end of the stream, so all the
        // remaining content comes out before the error. A wrong position or level has to fail
        // before any output.
        const std::string rest = s.content.substr(middle.decoded);
        const Case cases[] = {
            {"at the end magic", end, false, ""},
            {"at the first block, right after the header", Bzip2Boundary{BZIP2_HEADER_BITS, '1', 0, 0}, false,
             s.content},
            {"combined CRC wrong", changed(middle, [](auto& b) { b.combinedCrc ^= 1; }), true, rest},
            {"end magic, combined CRC wrong", changed(end, [](auto& b) { b.combinedCrc ^= 0x80000000; }), true, ""},
            {"one bit late", changed(middle, [](auto& b) { ++b.bit; }), true, ""},
            {"one bit early", changed(middle, [](auto& b) { --b.bit; }), true, ""},
            {"end magic one bit late", changed(end, [](auto& b) { ++b.bit; }), true, ""},
            {"no level", changed(middle, [](auto& b) { b.level = 0; }), true, ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            const Decoding r = run(s.compressed, pool, continuing(c.from));
            EXPECT_EQ(r.threw, c.fails);
            // A run either throws or reaches the end; stopping quietly part way would fail here.
            EXPECT_EQ(r.ended, !c.fails);
            EXPECT_TRUE(r.out == c.out);
        }
    }
}

// The decoder counts what it was given from the boundary's byte on, as the reader does.
TEST(Bzip2Continue, BytesAfterTheEndOfAContinuedStreamAreRefused) {
    const Stream& s = streams()[0];
    Pools pools;
    for (const auto& [poolLabel, pool] : pools.entries()) {
        SCOPED_TRACE(poolLabel);
        const std::vector<Bzip2Boundary> boundaries = boundariesOf(s, pool);
        ASSERT_GE(boundaries.size(), 2u);
        // Continuing from the first boundary leaves the most of the stream to decode.
        const Bzip2Boundary from = boundaries.front();
        std::string out;
        Bzip2Decoder decoder([&out](std::string_view bytes) { out.append(bytes); },
                             openBzip2Reader(pool, std::nullopt, continuing(from)));
        // The rest of the stream goes in as a single piece, without the reader having been told
        // the total size.
        decoder.feed(std::string_view(s.compressed).substr(from.bit / 8));
        // The stream is complete by now, so even a few more bytes must throw, and the check after
        // this shows that the output already given is still whole.
        EXPECT_THROW(decoder.feed("more"), DecompressionError);
        EXPECT_TRUE(out == s.content.substr(from.decoded));
    }
}

}  // namespace
}  // namespace bmr::test
