// The block decoder against libbz2 (and the bzip2 and lbzip2 programs): the same bytes from
// what real encoders make, and the same verdict on blocks built field by field, well-formed
// or not.

#include <bzlib.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "bzip2/BlockDecoder.h"
#include "Bzip2TestStreams.h"
#include "bzip2/BlockStream.h"
#include "bzip2/BlockWriter.h"

namespace bmr::bzip2 {
namespace {

using fields::BlockKnobs;
using fields::encodeStream;

// A view, not a copy: the string has to outlive the span and stay unchanged while it is in use.
std::span<const unsigned char> bytesOf(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// The output is kept even when the stream is refused. build() relies on that to get the bytes of a
// block whose CRC is still wrong.
struct Decoded {
    bool ok = false;
    std::string out;
};

// libbz2 on the whole stream: accepted only if it reaches the stream's end.
Decoded theirs(const std::string& stream) {
    Decoded d;
    bz_stream s{};
    EXPECT_EQ(BZ2_bzDecompressInit(&s, 0, 0), BZ_OK);
    std::string buffer(1 << 16, '\0');
    s.next_in = const_cast<char*>(stream.data());
    s.avail_in = static_cast<unsigned int>(stream.size());
    // Each pass offers the whole 64 KiB buffer again and appends what was written before looking
    // at the return code, so bytes delivered together with an error are not lost.
    for (;;) {
        s.next_out = buffer.data();
        s.avail_out = static_cast<unsigned int>(buffer.size());
        const int rc = BZ2_bzDecompress(&s);
        const std::size_t n = buffer.size() - s.avail_out;
        d.out.append(buffer.data(), n);
        if (rc == BZ_STREAM_END) {
            d.ok = true;
            break;
        }
        // libbz2 does not report a cut stream as an error; it returns BZ_OK and waits for more
        // input. Input used up with room left in the buffer therefore means nothing more will
        // come. A full buffer may still have output behind it, so the loop goes on.
        if (rc != BZ_OK || (s.avail_in == 0 && n < buffer.size())) {
            break;
        }
    }
    BZ2_bzDecompressEnd(&s);
    return d;
}

Decoded ours(const std::string& stream) {
    Decoded d;
    // The callback may be called many times, and pieces handed over before a failure stay in the
    // output, as they do in theirs().
    const StreamOutcome o = decodeStream(bytesOf(stream), [&d](const unsigned char* p, std::size_t n) {
        d.out.append(reinterpret_cast<const char*>(p), n);
    });
    d.ok = o.ok;
    return d;
}

// A program of the machine's, from file to file.
std::string run(const std::string& command, const std::string& input) {
    // A writable array and not a pointer to a literal, because mkdtemp() replaces the X's in
    // place.
    char dir[] = "/tmp/bmr-bzip2-test-XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    const std::string in = std::string(dir) + "/in";
    const std::string out = std::string(dir) + "/out";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command reads it.
    std::ofstream(in, std::ios::binary) << input;
    // A program that is not installed makes the shell return a nonzero status, so it shows up here
    // as a failure and not as empty output.
    EXPECT_EQ(std::system((command + " < " + in + " > " + out).c_str()), 0) << command;
    std::string result;
    if (FILE* f = std::fopen(out.c_str(), "rb")) {
        char buffer[1 << 16];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
            result.append(buffer, n);
        }
        std::fclose(f);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    // rmdir() removes only an empty directory, so both files have to go first.
    rmdir(dir);
    return result;
}

std::string randomBytes(std::size_t n, unsigned seed, int values = 256) {
    // The standard fixes the sequence of mt19937 for a given seed, and taking the remainder
    // directly avoids the library's distributions, whose results may differ. The same arguments
    // thus give the same bytes everywhere; with values = 2 they are just 0 and 1.
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(random() % static_cast<unsigned>(values));
    }
    return s;
}

std::string words(std::size_t n, unsigned seed) {
    static const char* const list[] = {"mirror ", "patch ", "block ", "the ", "of ",   "launcher\n", "game ",
                                       "a ",      "file ",  "1999 ",  "    ", "=====", "Blimmerton "};
    std::mt19937 random(seed);
    std::string s;
    // Goes past n by up to one word and is then cut back, so the result is exactly n bytes long
    // and may end in the middle of a word.
    while (s.size() < n) {
        s += list[random() % std::size(list)];
    }
    s.resize(n);
    return s;
}

std::string runs() {
    std::string s;
    int b = 0;
    // The lengths lie around the edges of bzip2's first run-length step, which writes four equal
    // bytes and then a count of up to 251 more. So 4 gives a count of 0, 255 is the longest single
    // piece (4 + 251), 256 needs a second piece, and 259 (255 + 4) gives that second piece a count
    // of its own.
    for (std::size_t n :
         std::initializer_list<std::size_t>{1,   2,   3,   4,   5,   6,   7,   8,   9,   251,  254,  255,  256,
                                            257, 258, 259, 260, 263, 264, 510, 511, 512, 1000, 4096, 70000}) {
        s.append(n, static_cast<char>(b));
        // The next value always differs from the last: they could be equal only if 30b + 7 were a
        // multiple of 256, and it is odd. The two runs therefore never merge. The 'x' after them
        // separates the second from the next length's first run, which uses the same value.
        b = (b * 31 + 7) % 256;
        s.append(n, static_cast<char>(b));
        s += 'x';
    }
    return s;
}

std::string allByteValues() {
    std::string s;
    // Each value appears in runs of 1 to 5, 3,840 bytes in all. The runs of 4 and 5 bring in count
    // bytes of 0 and 1 as well.
    for (int k = 1; k < 6; ++k) {
        for (int b = 0; b < 256; ++b) {
            s.append(static_cast<std::size_t>(k), static_cast<char>(b));
        }
    }
    return s;
}

// The level sets the block size in steps of 100,000 bytes, so together with the data's length it
// decides how many blocks a stream has.
struct Content {
    const char* name;
    std::string data;
    int level;
};

std::vector<Content> contents() {
    std::vector<Content> rows;
    for (int level = 1; level <= 9; ++level) {
        // Past one block of the level, so that the second starts where its size cap put it.
        rows.push_back(
            {"words", words(static_cast<std::size_t>(level) * 100000 + 3000, static_cast<unsigned>(level)), level});
    }
    rows.push_back({"runs of every length edge", runs(), 9});
    rows.push_back({"runs at the smallest level", runs(), 1});
    rows.push_back({"every byte value", allByteValues(), 9});
    rows.push_back({"one byte", "a", 9});
    rows.push_back({"one byte value, long runs", std::string(300000, 'a'), 3});
    rows.push_back({"two byte values", randomBytes(50000, 3, 2), 9});
    // The largest block there is: 899,981 bytes, six tables, 18,000 selectors.
    rows.push_back({"random bytes, largest block", randomBytes(1000000, 4), 9});
    rows.push_back({"sixteen byte values", randomBytes(200000, 5, 16), 2});
    return rows;
}

TEST(Bzip2BlockDecoder, DecodesWhatEncodersMakeAsLibbz2Does) {
    for (const Content& row : contents()) {
        SCOPED_TRACE(std::string(row.name) + " at level " + std::to_string(row.level));
        const std::string fromLibbz2 = bmr::test::compressWith(row.data, row.level);
        // A second, independent encoder, so that the decoder is not tested only on the choices
        // libbz2 makes when it builds its tables and blocks.
        const std::string fromLbzip2 = run("lbzip2 -n1 -c -" + std::to_string(row.level), row.data);
        for (const std::string* stream : {&fromLibbz2, &fromLbzip2}) {
            const Decoded reference = theirs(*stream);
            const Decoded mine = ours(*stream);
            ASSERT_TRUE(reference.ok);
            ASSERT_TRUE(mine.ok);
            // Compared inside EXPECT_TRUE so that a mismatch does not print strings of up to a
            // megabyte. Checking against row.data too means that two decoders agreeing on wrong
            // bytes would still fail.
            EXPECT_TRUE(mine.out == reference.out && mine.out == row.data);
        }
        EXPECT_TRUE(run("bzip2 -dc", fromLbzip2) == row.data);
    }
}

// A block's bytes come out the same whatever room each call gives, and its end is exactly
// where the encoder put it: bits after it are not read, one bit less is not enough.
TEST(Bzip2BlockDecoder, WritesAnyPiecesAndReadsOnlyItsOwnBits) {
    const std::string data = runs() + words(150000, 9);
    const std::string stream = bmr::test::compressWith(data, 1);
    // Decodes once, dropping the output, just to learn where each block starts and ends and what
    // its CRC is. The rest of the test drives BlockDecoder with these spans.
    const StreamOutcome whole = decodeStream(bytesOf(stream), [](const unsigned char*, std::size_t) {});
    ASSERT_TRUE(whole.ok);
    const std::vector<BlockSpan>& blocks = whole.blocks;
    // The words alone are 150,000 bytes, more than one block of level 1 and less than two, and the
    // runs shrink to a few thousand.
    ASSERT_EQ(blocks.size(), 2u);

    // One decoder serves every room and every block, so read() also has to clear whatever the
    // block before left behind.
    BlockDecoder decoder;
    // From a single byte per call, which splits every run, over sizes next to 256, to more than a
    // whole block before its runs are expanded.
    for (std::size_t room : std::initializer_list<std::size_t>{1, 3, 255, 256, 257, 4096, 1 << 20}) {
        SCOPED_TRACE(room);
        std::string out;
        std::vector<unsigned char> piece(room);
        for (const BlockSpan& block : blocks) {
            // Everything after the block's end scrambled.
            std::string scrambled = stream;
            for (std::size_t i = static_cast<std::size_t>(block.endBit / 8) + 1; i < scrambled.size(); ++i) {
                scrambled[i] = static_cast<char>(~scrambled[i]);
            }
            // The byte in which the block ends is shared with what follows. Bits are packed from
            // the high end, so with endBit % 8 = 3 the mask is 0xFF >> 3 = 0x1F: the top three
            // bits belong to the block and stay, the low five are flipped. At 0 the whole byte
            // lies past the block and all of it is flipped.
            scrambled[block.endBit / 8] = static_cast<char>(scrambled[block.endBit / 8] ^ (0xFF >> (block.endBit % 8)));
            // The limit given is the end of the whole stream, so nothing stops the decoder from
            // reading on into the scrambled bits. That it did not is shown by the bytes, the CRC
            // and the count of bits consumed.
            ASSERT_EQ(decoder.read(bytesOf(scrambled), block.startBit, scrambled.size() * 8, 1), BlockError::None);
            while (!decoder.finished()) {
                out.append(reinterpret_cast<const char*>(piece.data()), decoder.write(piece.data(), room));
            }
            EXPECT_EQ(decoder.status(), BlockError::None);
            EXPECT_EQ(decoder.bitsConsumed(), block.endBit - block.startBit);
            EXPECT_EQ(decoder.computedCrc(), block.crc);
        }
        EXPECT_TRUE(out == data);
    }
    for (const BlockSpan& block : blocks) {
        // The same block with the limit exactly at its end and then one bit short of it. The
        // second must be refused by read() itself, before any output is asked for.
        EXPECT_EQ(decoder.read(bytesOf(stream), block.startBit, block.endBit, 1), BlockError::None);
        EXPECT_EQ(decoder.read(bytesOf(stream), block.startBit, block.endBit - 1, 1), BlockError::Truncated);
    }
}

// One block described by its difference from the default knobs. An empty set leaves them as they
// are.
struct Crafted {
    const char* name;
    std::string data;
    std::function<void(BlockKnobs&)> set;
    bool accepted;
    // The CRC of whatever libbz2 decodes, for blocks whose bytes are not known beforehand:
    // the verdict then hangs on everything but the CRC.
    bool ownCrc = false;
};

std::string build(const Crafted& row) {
    BlockKnobs knobs;
    if (row.set) {
        row.set(knobs);
    }
    if (row.ownCrc) {
        // Two passes: the block is first encoded with the CRC it has by default, libbz2 decodes it
        // as far as it can, and the CRC of those bytes goes into the second encoding. Without
        // this, a row about something else would be refused for its CRC.
        const std::string out = theirs(encodeStream(row.data, knobs)).out;
        knobs.crc = ~blockCrc(BLOCK_CRC_INIT, reinterpret_cast<const unsigned char*>(out.data()), out.size());
    }
    return encodeStream(row.data, knobs);
}

std::vector<Crafted> craftedBlocks() {
    const std::string text = words(3000, 11);  // 14 byte values: an incomplete 4-bit code
    // The block's length after the first run-length step, which is what the start pointer indexes.
    // Valid pointers run from 0 to size - 1, and the rows below try both size - 1 and size.
    const auto size = static_cast<std::uint32_t>(fields::runLengthEncode(text).size());
    // Many rows come in pairs on either side of a limit. With three tables, selector value 2 is
    // the last valid one and 3 is refused; a 20-bit code passes and a 21-bit one does not. A level
    // 1 block holds 100,000 bytes, so "ab" can take an extra run of 99,998 but not of 99,999.
    return {
        {"incomplete code, no unused code in the data", text, {}, true},
        {"complete code", randomBytes(3000, 12, 2), {}, true},
        {"six tables in turn", text, [](auto& k) { k.groups = 6, k.cycleSelectors = true; }, true},
        {"one table", text, [](auto& k) { k.groups = 1; }, false},
        {"seven tables", text, [](auto& k) { k.groups = 7; }, false},
        {"a selector past the tables", text, [](auto& k) { k.groups = 3, k.selectorValue = 3; }, false},
        {"the last table's selector", text, [](auto& k) { k.groups = 3, k.selectorValue = 2; }, true},
        {"no selectors", text, [](auto& k) { k.selectorCount = 0; }, false},
        {"one selector too few", text, [](auto& k) { k.selectorDelta = -1; }, false},
        {"18002 selectors", text, [](auto& k) { k.selectorCount = 18002; }, true},
        {"18003 selectors, the rest ignored", text, [](auto& k) { k.selectorCount = 18003; }, true},
        {"32767 selectors", text, [](auto& k) { k.selectorCount = 32767; }, true},
        // Selectors past the ones kept are still read, and checked.
        {"a bad selector past the 18002nd", text,
         [](auto& k) {
             // Selectors are counted from 0 here, so index 18002 is the 18,003rd, the first past
             // those that are kept.
             k.selectorCount = 18003, k.selectorAt = {{18002, 2}};
         },
         false},
        {"a bad selector before the 18003rd", text,
         [](auto& k) {
             // Index 18001 is the 18,002nd selector, the last one kept. With the row above, this
             // covers both sides of that limit.
             k.selectorCount = 18003, k.selectorAt = {{18001, 2}};
         },
         false},
        {"lengths starting at 0", text, [](auto& k) { k.firstLength = 0; }, false},
        {"lengths starting at 21", text, [](auto& k) { k.firstLength = 21; }, false},
        {"a 20-bit code", text, [](auto& k) { k.length = [](int, int s, int f) { return s == 15 ? 20 : f; }; }, true},
        {"a 21-bit code", text, [](auto& k) { k.length = [](int, int s, int f) { return s == 15 ? 21 : f; }; }, false},
        // RUNA 0, end-of-block 1, and RUNB's 2-bit code past them never reachable.
        {"oversubscribed lengths, only reachable codes used", "a",
         [](auto& k) { k.length = [](int, int s, int) { return s == 1 ? 2 : 1; }; }, true},
        {"a code no symbol has", text,
         [](auto& k) {
             k.rawSymbol = {{7, "1111"}};
         },
         false},
        {"no byte value used", text, [](auto& k) { k.emptyMap = true; }, false},
        {"start pointer at the block's size", text, [size](auto& k) { k.origPtr = size; }, false},
        {"start pointer past the level's size", text, [](auto& k) { k.level = 1, k.origPtr = 100011; }, false},
        {"start pointer on the block's last byte", text, [size](auto& k) { k.origPtr = size - 1; }, true, true},
        {"wrong CRC", text, [](auto& k) { k.crc = 0x12345678; }, false},
        {"a run filling the level's block", "ab", [](auto& k) { k.level = 1, k.extraRun = 99998; }, true, true},
        {"a run one past the level's block", "ab", [](auto& k) { k.level = 1, k.extraRun = 99999; }, false, true},
        {"21 run symbols", "ab", [](auto& k) { k.extraRunA = 19; }, true, true},
        {"22 run symbols", "ab", [](auto& k) { k.extraRunA = 22; }, false, true},
        {"four equal bytes with their length last", "xyzaaaa\x05", [](auto& k) { k.preEncoded = true; }, true, true},
        {"four equal bytes cut at the block's end", "xyzaaaa", [](auto& k) { k.preEncoded = true; }, false, true},
        {"randomised", text, [](auto& k) { k.randomised = true; }, true},
        // Long enough to go through every entry of the randomisation table.
        {"randomised, the whole table", randomBytes(290000, 13), [](auto& k) { k.randomised = true; }, true},
    };
}

TEST(Bzip2BlockDecoder, AcceptsAndRefusesBlocksAsLibbz2Does) {
    for (const Crafted& row : craftedBlocks()) {
        SCOPED_TRACE(row.name);
        const std::string stream = build(row);
        const Decoded reference = theirs(stream);
        const Decoded mine = ours(stream);
        // libbz2 is held to the expected verdict too, so a wrong expectation in the table shows up
        // as such and not as a fault of the decoder under test.
        EXPECT_EQ(reference.ok, row.accepted);
        EXPECT_EQ(mine.ok, row.accepted);
        // Output is compared only when both accept. How much each delivers before refusing a block
        // is not part of the agreement.
        if (mine.ok && reference.ok) {
            EXPECT_TRUE(mine.out == reference.out);
        }
    }
}

// A stream cut anywhere is refused by both; a block cut anywhere is refused as Truncated.
TEST(Bzip2BlockDecoder, RefusesEveryCutOfAStream) {
    const std::string stream = bmr::test::compressWith(runs().substr(0, 20000) + words(5000, 14), 9);
    // Covers every proper prefix, including the empty one, and stops short of the full stream,
    // which would be accepted.
    for (std::size_t n = 0; n < stream.size(); ++n) {
        const std::string cut = stream.substr(0, n);
        ASSERT_FALSE(theirs(cut).ok) << n;
        ASSERT_FALSE(ours(cut).ok) << n;
    }
    BlockDecoder decoder;
    // The block starts at bit 32, after the four-byte stream header. Behind it come a 48-bit end
    // mark, a 32-bit CRC and up to 7 bits of padding, so the block ends within the last byte
    // before those 10. Each n below size - 10 therefore cuts off at least one of the block's own
    // bits.
    for (std::size_t n = 32; n < stream.size() - 10; ++n) {
        ASSERT_EQ(decoder.read(bytesOf(stream), 32, n * 8, 9), BlockError::Truncated) << n;
    }
}

}  // namespace
}  // namespace bmr::bzip2
