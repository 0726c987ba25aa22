// The block-parallel bzip2 decoder against libbz2 decoding the whole stream at once and
// against the sequential reader it stands in for, on a table of streams made at test time, each fed in pieces
// of several sizes as a socket would deliver it. Built as a *_threads_test so that the
// ThreadSanitizer pass runs it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <latch>
#include <thread>
#include <functional>
#include <random>
#include <set>

#include "Bzip2TestStreams.h"
#include "bzip2/Bzip2BlockJob.h"
#include "bzip2/Bzip2BlockPipeline.h"
#include "bzip2/Bzip2Decoder.h"
#include "bzip2/Bzip2Errors.h"
#include "bzip2/Bzip2Framing.h"
#include "bzip2/Bzip2Pool.h"
#include "bzip2/SequentialBzip2Reader.h"

namespace bmr::test {
namespace {

struct Decoded {
    std::string out;
    bool threw = false;
    bool ended = false;
};

Decoded decode(const std::string& stream, std::size_t piece, std::unique_ptr<Bzip2Reader> reader) {
    Decoded d;
    try {
        Bzip2Decoder decoder([&d](std::string_view bytes) { d.out.append(bytes); }, std::move(reader));
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            decoder.feed(std::string_view(stream).substr(at, piece));
        }
        decoder.finish();
        d.ended = decoder.ended();
    } catch (const DecompressionError&) {
        d.threw = true;
    }
    return d;
}

Decoded parallel(const std::string& stream, std::size_t piece, Bzip2Pool& pool) {
    return decode(stream, piece, std::make_unique<Bzip2BlockPipeline>(&pool));
}

Decoded sequential(const std::string& stream, std::size_t piece) {
    return decode(stream, piece, std::make_unique<SequentialBzip2Reader>());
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
    Program,     // what libbz2 decodes from the whole stream, and the end reached
    Sequential,  // exactly what the sequential reader does, throw or not
    Damaged,     // DecompressionError, after a prefix of the good output
    Truncated,   // no error, no end, the same output as the sequential reader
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
        // Blocks of 900 kB are more than the reader's block may get ahead of it: their bytes
        // come out as they are decoded, before their CRC is checked, as from bzip2 -dc.
        {"damagedLargeBlock", [&s, thirdLargeCrc] { return flipBit(s.largeBlocks, thirdLargeCrc); }, Expect::Damaged,
         s.text},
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
            program = referenceDecode(stream);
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

// Who decodes each block: our decoder when the block's bits are all there and its bytes fit
// what may be held before the CRC is known, libbz2 when ours refuses (the test seam refuses
// every verdict) or the bytes are too many; either way the bytes are libbz2's, and a block
// whose CRC is wrong fails as it always did, after the blocks before it and nothing of it.
TEST(Bzip2Parallel, OwnDecoderWithLibbz2AsItsFallback) {
    const Streams& s = streams();
    const std::uint64_t sixth = candidates(s.manyBlocks).at(5).bit;
    const std::string badCrc = flipBit(s.manyBlocks, sixth + BZIP2_MAGIC_BITS + 3);
    const std::string runs = compressWith(s.runs, 9);
    const std::size_t before = sequential(badCrc.substr(0, sixth / 8 + 2), sixth).out.size();
    struct OwnRow {
        const char* label;
        const std::string* stream;
        bool refuse;
        bool damaged;
        bool ownUsed;       // some block decoded by ours
        bool fallbackUsed;  // some block refused by ours, decoded by libbz2
    };
    const OwnRow rows[] = {
        {"ours", &s.manyBlocks, false, false, true, false},
        {"oursRefused", &s.manyBlocks, true, false, false, true},
        {"badCrc", &badCrc, false, true, true, false},
        {"badCrcOursRefused", &badCrc, true, true, false, true},
        {"blocksTooLargeToHold", &runs, false, false, false, true},
    };
    Bzip2Pool pool(3);
    for (const OwnRow& row : rows) {
        SCOPED_TRACE(row.label);
        const std::optional<std::string> program = referenceDecode(*row.stream);
        ASSERT_EQ(program.has_value(), !row.damaged);
        const std::size_t blocks = candidates(*row.stream).size() - 1;
        for (const std::size_t piece : {std::size_t{65536}, row.stream->size()}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            Bzip2BlockPipeline::Limits limits;
            limits.refuseOwnDecoder = row.refuse;
            Bzip2BlockPipeline::Work work;
            Decoded got;
            try {
                auto reader = std::make_unique<Bzip2BlockPipeline>(&pool, limits);
                const Bzip2BlockPipeline& pipeline = *reader;
                Bzip2Decoder decoder([&got](std::string_view bytes) { got.out.append(bytes); }, std::move(reader));
                try {
                    for (std::size_t at = 0; at < row.stream->size(); at += piece) {
                        decoder.feed(std::string_view(*row.stream).substr(at, piece));
                    }
                    decoder.finish();
                    got.ended = decoder.ended();
                } catch (const DecompressionError&) {
                    work = pipeline.work();
                    throw;
                }
                work = pipeline.work();
            } catch (const DecompressionError&) {
                got.threw = true;
            }
            EXPECT_EQ(got.threw, row.damaged);
            if (row.damaged) {
                EXPECT_EQ(got.out.size(), before);
                EXPECT_TRUE(s.text.compare(0, got.out.size(), got.out) == 0) << "a wrong byte came out";
            } else {
                EXPECT_TRUE(got.ended);
                EXPECT_TRUE(got.out == *program) << got.out.size() << " bytes, not " << program->size();
                EXPECT_EQ(work.blocksOwn + work.blocksFallback + work.blocksLibbz2, blocks);
            }
            EXPECT_EQ(work.blocksOwn > 0, row.ownUsed);
            EXPECT_EQ(work.blocksFallback > 0, row.fallbackUsed);
            std::cout << row.label << " piece " << piece << ": ours " << work.blocksOwn << ", fallback "
                      << work.blocksFallback << ", libbz2 " << work.blocksLibbz2 << " of " << blocks << "\n";
        }
    }
}

// One usable processor (a pool of one thread) or a pool without threads: the reader's own
// thread decodes each block once its end is known, so our decoder decodes every block.
TEST(Bzip2Parallel, OneProcessorDecodesEveryBlockWithOurDecoder) {
    const Streams& s = streams();
    const std::size_t blocks = candidates(s.manyBlocks).size() - 1;
    for (const unsigned threads : {0U, 1U}) {
        Bzip2Pool pool(threads);
        for (const std::size_t piece : {std::size_t{16384}, s.manyBlocks.size()}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, pieces of " + std::to_string(piece));
            std::unique_ptr<Bzip2Reader> reader = openBzip2Reader(&pool, s.manyBlocks.size());
            const auto* pipeline = dynamic_cast<const Bzip2BlockPipeline*>(reader.get());
            ASSERT_NE(pipeline, nullptr);
            std::string out;
            Bzip2Decoder decoder([&out](std::string_view bytes) { out.append(bytes); }, std::move(reader));
            for (std::size_t at = 0; at < s.manyBlocks.size(); at += piece) {
                decoder.feed(std::string_view(s.manyBlocks).substr(at, piece));
            }
            decoder.finish();
            EXPECT_TRUE(decoder.ended());
            EXPECT_TRUE(out == s.text) << out.size() << " bytes, not " << s.text.size();
            const Bzip2BlockPipeline::Work work = pipeline->work();
            EXPECT_EQ(work.blocksOwn, blocks);
            EXPECT_EQ(work.falseStarts, 0u);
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
        Bzip2Decoder decoder([&seen](std::string_view bytes) { seen += bytes.size(); },
                             std::make_unique<Bzip2BlockPipeline>(&pool));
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

namespace bmr::test {
namespace {

// Streams crafted against decoding ahead: the work each costs is counted, not timed, and
// has to stay within a bound that grows with the stream, not with its square.
struct CraftedRow {
    const char* label;
    std::string stream;
    std::string content;
    std::uint64_t realBlocks;
};

std::vector<CraftedRow> craftedRows() {
    // One small block whose table of used bytes spells the block magic five times, and one
    // that spells the end magic five times: every copy holds five false candidates.
    const std::string blockMagics = everyValueThen(spelling(BZIP2_BLOCK_MAGIC, 5), 200, 21);
    const std::string endMagics = everyValueThen(spelling(BZIP2_END_MAGIC, 5), 200, 22);
    const std::string tiny = "blimmer";
    std::vector<CraftedRow> rows;
    rows.push_back({"falseBlockMagics", repeatBlock(compressWith(blockMagics, 9), 2000), {}, 2000});
    rows.push_back({"falseEndMagics", repeatBlock(compressWith(endMagics, 9), 2000), {}, 2000});
    rows.push_back({"tinyBlocks", repeatBlock(compressWith(tiny, 9), 100000), {}, 100000});
    for (std::size_t i = 0; i < 2000; ++i) {
        rows[0].content += blockMagics;
        rows[1].content += endMagics;
    }
    for (std::size_t i = 0; i < 100000; ++i) {
        rows[2].content += tiny;
    }
    return rows;
}

TEST(Bzip2Crafted, WorkStaysWithinItsBound) {
    Bzip2Pool pool(3);
    for (const CraftedRow& row : craftedRows()) {
        SCOPED_TRACE(row.label);
        const auto found = candidates(row.stream);
        ASSERT_GE(found.size(), row.realBlocks + 1);
        ASSERT_EQ(referenceDecode(row.stream), row.content);
        for (const std::size_t piece : {std::size_t{16384}, row.stream.size()}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            auto reader = std::make_unique<Bzip2BlockPipeline>(&pool);
            const Bzip2BlockPipeline& pipeline = *reader;
            std::string out;
            Bzip2Decoder decoder([&out](std::string_view bytes) { out.append(bytes); }, std::move(reader));
            for (std::size_t at = 0; at < row.stream.size(); at += piece) {
                decoder.feed(std::string_view(row.stream).substr(at, piece));
            }
            decoder.finish();
            EXPECT_TRUE(decoder.ended());
            EXPECT_TRUE(out == row.content) << out.size() << " bytes, not " << row.content.size();
            const Bzip2BlockPipeline::Work work = pipeline.work();
            // False starts decoded ahead stop at the waste allowance, a few dozen of the 10,000
            // false magics at most; the real blocks are decoded once each.
            EXPECT_LE(work.falseStarts, 64u);
            EXPECT_LE(work.blocksAttempted, row.realBlocks + work.falseStarts);
            EXPECT_LE(work.bytesDecoded, 2 * row.content.size() + (std::uint64_t{4} << 20));
            // Scheduling looks at the blocks in flight, not at every candidate, per event.
            EXPECT_LE(work.jobVisits, 64 * found.size());
            std::cout << row.label << " piece " << piece << ": attempted " << work.blocksAttempted << ", false "
                      << work.falseStarts << ", decoded " << work.bytesDecoded << ", visits " << work.jobVisits
                      << ", candidates " << found.size() << (work.speculationStopped ? ", stopped" : "") << "\n";
        }
    }
}

}  // namespace
}  // namespace bmr::test

namespace bmr::test {
namespace {

// As many large streams at once as the pool has threads, as a patch run's workers decode
// them: the budget's high-water mark stays within the limit for that many threads.
TEST(Bzip2Budget, ManyLargeStreamsStayWithinTheRunsBudget) {
    const std::string content = pseudoText(6 << 20, 31);
    const std::string stream = compressWith(content, 9);
    for (const unsigned threads : {2U, 15U}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Bzip2Pool pool(threads);
        std::vector<std::thread> files;
        std::atomic<unsigned> right{0};
        // Every stream is open before any decodes: one that opens later finds what the
        // others decode ahead already granted, and that goes over the limit until those
        // blocks are done.
        std::latch open(threads);
        for (unsigned f = 0; f < threads; ++f) {
            files.emplace_back([&] {
                std::size_t at = 0;
                bool same = true;
                Bzip2Decoder decoder(
                    [&](std::string_view bytes) {
                        same = same && content.compare(at, bytes.size(), bytes) == 0;
                        at += bytes.size();
                    },
                    std::make_unique<Bzip2BlockPipeline>(&pool));
                open.arrive_and_wait();
                for (std::size_t in = 0; in < stream.size(); in += 16384) {
                    decoder.feed(std::string_view(stream).substr(in, 16384));
                }
                decoder.finish();
                if (decoder.ended() && same && at == content.size()) {
                    ++right;
                }
            });
        }
        for (auto& t : files) {
            t.join();
        }
        EXPECT_EQ(right.load(), threads);
        // What a block decoded ahead may take past a check of the budget: its first chunk and
        // the one after the check that pauses it.
        EXPECT_LE(pool.budget().highWater(), Bzip2Budget::limitFor(threads) + 2 * threads * BZIP2_CHUNK_BYTES);
        EXPECT_LE(Bzip2Budget::limitFor(threads), threads == 2 ? std::uint64_t{26} << 20 : std::uint64_t{106} << 20);
        std::cout << threads << " threads: high water " << (pool.budget().highWater() >> 10) << " KiB of "
                  << (Bzip2Budget::limitFor(threads) >> 10) << " KiB\n";
    }
}

}  // namespace
}  // namespace bmr::test
