// The block-parallel bzip2 decoder against Debian's bzip2 and against the sequential
// decoder it stands in for, on a table of streams made at test time, each fed in pieces
// of several sizes as a socket would deliver it. Built as a *_threads_test so that the
// ThreadSanitizer pass runs it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

#include "PatcherTestSupport.h"
#include "patcher/Bzip2BlockJob.h"
#include "patcher/Bzip2BlockPipeline.h"
#include "patcher/Bzip2Decoder.h"
#include "patcher/Bzip2Framing.h"
#include "patcher/Bzip2Pool.h"
#include "patcher/ParallelBzip2Decoder.h"
#include "patcher/PatcherErrors.h"

namespace bmr::test {
namespace {

// Words and numbers: compresses about as well as game data, and has no long runs.
std::string pseudoText(std::size_t n, unsigned seed) {
    static const char* const WORDS[] = {"mirror", "blimmer", "texture", "0x3f", "map", "council", "patch", "\n",
                                        "vertex", "sound",   "level",   "\t",   "zone", "npc",     "-",     "ogg"};
    std::mt19937 gen(seed);
    std::string s;
    s.reserve(n + 16);
    while (s.size() < n) {
        s += WORDS[gen() % 16];
        s += std::to_string(gen() % 1000);
        s += ' ';
    }
    s.resize(n);
    return s;
}

// Random bytes drawn from one set: a block holding exactly these byte values lists them
// in its table of used bytes, a 16-bit map of the used groups of 16 values and a 16-bit
// map for each used group, so chosen groups put chosen bits into the compressed block.
// No byte repeats the one before it: runs would add their lengths as byte values.
std::string bytesFrom(const std::set<unsigned char>& set, std::size_t n, unsigned seed) {
    const std::vector<unsigned char> values(set.begin(), set.end());
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        do {
            s[i] = static_cast<char>(values[gen() % values.size()]);
        } while (i > 0 && s[i] == s[i - 1]);
    }
    return s;
}

// The byte values whose group maps spell a 48-bit magic in groups 1, 2 and 3, so that
// the magic lies in the middle of each block made of them.
std::set<unsigned char> spelling(std::uint64_t magic) {
    std::set<unsigned char> set;
    for (unsigned g = 0; g < 3; ++g) {
        const auto map = static_cast<unsigned>((magic >> (32 - 16 * g)) & 0xffff);
        for (unsigned j = 0; j < 16; ++j) {
            if ((map >> (15 - j)) & 1u) {
                set.insert(static_cast<unsigned char>(16 * (g + 1) + j));
            }
        }
    }
    return set;
}

std::string compressWith(const std::string& content, int level) {
    TempDir dir;
    writeFile(dir.path() / "in", content);
    if (runProgram({"bzip2", "-c", "-" + std::to_string(level), (dir.path() / "in").string()}, dir.path() / "out") !=
        0) {
        throw std::runtime_error("bzip2 failed");
    }
    return readFile(dir.path() / "out");
}

// What `bzip2 -dc` makes of a stream, if it succeeds.
std::optional<std::string> programDecodes(const std::string& stream) {
    TempDir dir;
    writeFile(dir.path() / "in.bz2", stream);
    if (runProgram({"bzip2", "-dc", (dir.path() / "in.bz2").string()}, dir.path() / "out") != 0) {
        return std::nullopt;
    }
    return readFile(dir.path() / "out");
}

std::vector<MagicPosition> candidates(const std::string& stream) {
    std::vector<MagicPosition> found;
    MagicScanner scanner;
    scanner.scan(reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), found);
    return found;
}

std::string flipBit(std::string s, std::uint64_t bit) {
    s[bit / 8] = static_cast<char>(s[bit / 8] ^ (0x80 >> (bit % 8)));
    return s;
}

struct Decoded {
    std::string out;
    bool threw = false;
    bool ended = false;
};

template <typename Decoder>
Decoded decode(const std::string& stream, std::size_t piece, const std::function<std::unique_ptr<Decoder>(
                                                                      std::function<void(std::string_view)>)>& make) {
    Decoded d;
    try {
        auto decoder = make([&d](std::string_view bytes) { d.out.append(bytes); });
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            decoder->feed(std::string_view(stream).substr(at, piece));
        }
        if constexpr (std::is_same_v<Decoder, ParallelBzip2Decoder>) {
            decoder->finish();
        }
        d.ended = decoder->ended();
    } catch (const DecompressionError&) {
        d.threw = true;
    }
    return d;
}

Decoded parallel(const std::string& stream, std::size_t piece, Bzip2Pool& pool) {
    return decode<ParallelBzip2Decoder>(stream, piece, [&pool](auto out) {
        return std::make_unique<ParallelBzip2Decoder>(std::move(out), &pool);
    });
}

Decoded sequential(const std::string& stream, std::size_t piece) {
    return decode<Bzip2Decoder>(stream, piece, [](auto out) { return std::make_unique<Bzip2Decoder>(std::move(out)); });
}

// The streams, made once: some are large.
struct Streams {
    std::string text = pseudoText(3 << 20, 1);
    std::string manyBlocks = compressWith(text, 1);
    std::string largeBlocks = compressWith(text, 9);
    std::string runs = std::string(30 << 20, '\0') + pseudoText(300000, 2) + std::string(10 << 20, 'a');
    std::string falseMagicsContent = pseudoText(150000, 3) + bytesFrom(spelling(BZIP2_BLOCK_MAGIC), 250000, 4) +
                                     pseudoText(150000, 5) + bytesFrom(spelling(BZIP2_END_MAGIC), 250000, 6) +
                                     pseudoText(150000, 7);
    std::string falseMagics = compressWith(falseMagicsContent, 1);
};
const Streams& streams() {
    static const Streams s;
    return s;
}

enum class Expect {
    Program,     // the output of bzip2 -dc, and the end reached
    Sequential,  // exactly what Bzip2Decoder does, throw or not
    Damaged,     // DecompressionError, after a prefix of the good output
    Truncated,   // no error, no end, the same output as Bzip2Decoder
};

struct Row {
    const char* label;
    std::function<std::string()> stream;
    Expect expect;
    std::string good = {};  // Damaged: the content the undamaged stream holds
    // Damaged: the block whose bytes must not come out, counted from 0.
    std::optional<std::size_t> damagedBlock = std::nullopt;
    // Decodes of each piece size: races between the threads show only now and then.
    int rounds = 1;
};

std::vector<Row> table() {
    const Streams& s = streams();
    // Bits just past the magic of the sixth block: its stored CRC.
    const std::uint64_t sixthCrc = candidates(s.manyBlocks).at(5).bit + BZIP2_MAGIC_BITS + 3;
    const std::uint64_t fourthData = candidates(s.manyBlocks).at(3).bit + 4000;
    const std::uint64_t thirdLargeCrc = candidates(s.largeBlocks).at(2).bit + BZIP2_MAGIC_BITS + 30;
    return {
        {"empty", [] { return compressWith("", 9); }, Expect::Program},
        {"oneBlock", [] { return compressWith(pseudoText(50000, 8), 9); }, Expect::Program},
        {"manyBlocks", [&s] { return s.manyBlocks; }, Expect::Program},
        {"blocksInflatingToTensOfMiB", [&s] { return compressWith(s.runs, 9); }, Expect::Program},
        {"magicsInsideBlocks", [&s] { return s.falseMagics; }, Expect::Program, {}, {}, 12},
        {"concatenatedStreams",
         [] { return compressWith(pseudoText(200000, 9), 1) + compressWith(pseudoText(100000, 10), 1); },
         Expect::Sequential},
        {"trailingBytes", [] { return compressWith(pseudoText(1000, 11), 9) + "trailing"; }, Expect::Sequential},
        {"notBzip2", [] { return std::string("<html>404 Not Found</html>"); }, Expect::Sequential},
        {"levelZero", [] { return std::string("BZh0") + compressWith("x", 9).substr(4); }, Expect::Sequential},
        {"damagedCrc", [&s, sixthCrc] { return flipBit(s.manyBlocks, sixthCrc); }, Expect::Damaged, s.text, 5},
        {"damagedData", [&s, fourthData] { return flipBit(s.manyBlocks, fourthData); }, Expect::Damaged, s.text, 3},
        {"damagedLargeBlock", [&s, thirdLargeCrc] { return flipBit(s.largeBlocks, thirdLargeCrc); }, Expect::Damaged,
         s.text, 2},
        {"damagedEndCrc", [&s] { return flipBit(s.manyBlocks, 8 * s.manyBlocks.size() - 12); }, Expect::Damaged,
         s.text},
        {"truncatedEarly", [&s] { return s.manyBlocks.substr(0, s.manyBlocks.size() / 7); }, Expect::Truncated},
        {"truncatedMidway", [&s] { return s.manyBlocks.substr(0, s.manyBlocks.size() / 2); }, Expect::Truncated},
        {"truncatedInEndMagic", [&s] { return s.manyBlocks.substr(0, s.manyBlocks.size() - 7); },
         Expect::Truncated},
    };
}

TEST(Bzip2Parallel, FixturesHaveWhatTheyAreFor) {
    const Streams& s = streams();
    std::set<std::uint64_t> alignments;
    for (const auto& c : candidates(s.manyBlocks)) {
        alignments.insert(c.bit % 8);
    }
    EXPECT_EQ(alignments.size(), 8u) << "blocks at every bit alignment";
    // In each block made of the spelling bytes, the magic lies in the table of used bytes,
    // 121 bits after the block's own magic.
    std::set<MagicKind> inside;
    const auto found = candidates(s.falseMagics);
    for (std::size_t i = 1; i < found.size(); ++i) {
        if (found[i].bit - found[i - 1].bit == 121) {
            inside.insert(found[i].kind);
        }
    }
    EXPECT_EQ(inside.size(), 2u) << "both magics inside blocks";
}

TEST(Bzip2Parallel, AgreesWithBzip2AndTheSequentialDecoder) {
    Bzip2Pool pool(3);
    for (const Row& row : table()) {
        SCOPED_TRACE(row.label);
        const std::string stream = row.stream();
        const Decoded reference = sequential(stream, stream.size() + 1);
        std::optional<std::string> program;
        if (row.expect == Expect::Program || row.expect == Expect::Damaged) {
            program = programDecodes(stream);
            ASSERT_EQ(program.has_value(), row.expect == Expect::Program);
        }
        std::vector<std::size_t> pieces = {7, 4093, 65536, stream.size() + 1};
        if (stream.size() < 300000) {
            pieces.push_back(1);
        }
        for (int round = 0; round < row.rounds * static_cast<int>(pieces.size()); ++round) {
            const std::size_t piece = pieces[static_cast<std::size_t>(round) % pieces.size()];
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            const Decoded got = parallel(stream, piece, pool);
            switch (row.expect) {
            case Expect::Program:
                EXPECT_FALSE(got.threw);
                EXPECT_TRUE(got.ended);
                EXPECT_TRUE(got.out == *program) << got.out.size() << " bytes, not " << program->size();
                break;
            case Expect::Sequential: {
                const Decoded same = sequential(stream, piece);
                EXPECT_EQ(got.threw, same.threw);
                EXPECT_TRUE(got.out == same.out) << got.out.size() << " bytes, not " << same.out.size();
                break;
            }
            case Expect::Damaged:
                EXPECT_TRUE(got.threw);
                EXPECT_TRUE(reference.threw);
                EXPECT_TRUE(row.good.compare(0, got.out.size(), got.out) == 0) << "a wrong byte came out";
                if (row.damagedBlock) {
                    // The blocks before the damaged one, and nothing of it.
                    const std::uint64_t at = candidates(stream).at(*row.damagedBlock).bit;
                    EXPECT_EQ(got.out.size(), sequential(stream.substr(0, at / 8 + 2), at).out.size());
                }
                break;
            case Expect::Truncated:
                EXPECT_FALSE(got.threw);
                EXPECT_FALSE(got.ended);
                EXPECT_TRUE(got.out == reference.out) << got.out.size() << " bytes, not " << reference.out.size();
                break;
            }
        }
    }
}

// The pipeline itself with no threads of its own and the smallest limits: every block
// waits for the reader, the ones after it stop at the held-output limit.
TEST(Bzip2Parallel, TightLimitsWithAndWithoutThreads) {
    Bzip2Pool pool(2);
    const Streams& s = streams();
    const std::string runs = compressWith(s.runs, 9);
    for (Bzip2Pool* p : {static_cast<Bzip2Pool*>(nullptr), &pool}) {
        for (const std::string* stream : {&s.manyBlocks, &s.falseMagics, &runs}) {
            SCOPED_TRACE(std::string(p ? "pool, " : "no pool, ") + std::to_string(stream->size()) + " bytes");
            Bzip2BlockPipeline pipeline(p, Bzip2BlockPipeline::Limits{2, BZIP2_CHUNK_BYTES, std::size_t{1} << 20});
            std::string out;
            std::size_t at = 0;
            for (;;) {
                while (at < stream->size() && pipeline.wantsInput()) {
                    pipeline.supply(std::string_view(*stream).substr(at, 10007));
                    at = std::min(stream->size(), at + 10007);
                }
                if (at == stream->size()) {
                    pipeline.endOfInput();
                }
                const std::string_view piece = pipeline.next(true);
                if (piece.empty() && (pipeline.ended() || at == stream->size())) {
                    break;
                }
                out.append(piece);
            }
            EXPECT_TRUE(pipeline.ended());
            EXPECT_EQ(pipeline.endOffset(), stream->size());
            const std::string& want = stream == &runs ? s.runs : stream == &s.manyBlocks ? s.text : s.falseMagicsContent;
            EXPECT_TRUE(out == want) << out.size() << " bytes, not " << want.size();
        }
    }
}

// A decoder dropped half way waits for the pool's threads to leave its blocks.
TEST(Bzip2Parallel, DroppedHalfWay) {
    Bzip2Pool pool(3);
    const std::string& stream = streams().manyBlocks;
    std::size_t seen = 0;
    {
        ParallelBzip2Decoder decoder([&seen](std::string_view bytes) { seen += bytes.size(); }, &pool);
        decoder.feed(std::string_view(stream).substr(0, stream.size() / 2));
    }
    EXPECT_LT(seen, streams().text.size());
}

TEST(Bzip2Framing, ScannerFindsMagicsAtEveryOffsetAcrossPieces) {
    std::mt19937 gen(12);
    for (unsigned offset = 0; offset < 16; ++offset) {
        for (const MagicKind kind : {MagicKind::Block, MagicKind::End}) {
            std::vector<unsigned char> bytes(40);
            for (auto& b : bytes) {
                b = static_cast<unsigned char>(gen() & 0x3f);  // no magic by chance
            }
            const std::uint64_t magic = kind == MagicKind::Block ? BZIP2_BLOCK_MAGIC : BZIP2_END_MAGIC;
            const std::uint64_t at = 64 + offset;
            for (unsigned i = 0; i < BZIP2_MAGIC_BITS; ++i) {
                const auto bit = static_cast<std::size_t>(at + i);
                const auto mask = static_cast<unsigned char>(0x80 >> (bit % 8));
                bytes[bit / 8] = static_cast<unsigned char>(((magic >> (47 - i)) & 1) ? bytes[bit / 8] | mask
                                                                                      : bytes[bit / 8] & ~mask);
            }
            for (std::size_t split = 0; split <= bytes.size(); split += 3) {
                MagicScanner scanner;
                std::vector<MagicPosition> found;
                scanner.scan(bytes.data(), split, found);
                scanner.scan(bytes.data() + split, bytes.size() - split, found);
                ASSERT_EQ(found.size(), 1u) << "offset " << offset << ", split " << split;
                EXPECT_EQ(found[0].bit, at);
                EXPECT_EQ(found[0].kind, kind);
            }
        }
    }
}

}  // namespace
}  // namespace bmr::test
