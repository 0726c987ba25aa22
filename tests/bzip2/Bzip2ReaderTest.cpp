// The sequential reader through the decoder every download uses, at the stream's edges,
// and the parts of the block pipeline that run on one thread.

#include <bzlib.h>
#include <gtest/gtest.h>

#include "Bzip2TestStreams.h"
#include "bzip2/Bzip2BlockBoundaries.h"
#include "bzip2/Bzip2Decoder.h"
#include "bzip2/Bzip2Errors.h"
#include "bzip2/Bzip2Pool.h"
#include "bzip2/SequentialBzip2Reader.h"
#include "bzip2/Bzip2Schedule.h"

namespace bmr::test {
namespace {

std::string compress(const std::string& data) {
    std::string out(data.size() + data.size() / 100 + 1000, '\0');
    auto length = static_cast<unsigned int>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                                       static_cast<unsigned int>(data.size()), 9, 0, 0),
              BZ_OK);
    out.resize(length);
    return out;
}

TEST(Bzip2Decoder, StreamEdges) {
    const std::string content(300000, 'z');
    const std::string stream = compress(content);
    std::string out;
    const auto collect = [&out](std::string_view piece) { out.append(piece); };

    {  // one byte at a time; one piece can expand to far more than it holds
        out.clear();
        Bzip2Decoder d(collect);
        for (char c : stream) {
            d.feed(std::string_view(&c, 1));
        }
        EXPECT_TRUE(d.ended());
        EXPECT_EQ(out, content);
    }
    {  // bytes after the end in the same piece are dropped
        out.clear();
        Bzip2Decoder d(collect);
        d.feed(stream + "trailing");
        EXPECT_EQ(out, content);
        EXPECT_THROW(d.feed("more"), DecompressionError);  // a further piece is an error
    }
    {  // cut short: no error, just less output (the digest catches it)
        out.clear();
        Bzip2Decoder d(collect);
        d.feed(std::string_view(stream).substr(0, stream.size() / 2));
        EXPECT_FALSE(d.ended());
    }
    {
        Bzip2Decoder d(collect);
        EXPECT_THROW(d.feed("<html>404 Not Found</html>"), DecompressionError);
    }
}

// Boundaries of a stream of blocks whose tables spell false magics, scanned in pieces: the
// candidates come in order, each only once the bits after it are in, and ruling one out or
// settling the ones before a position leaves the rest as they were.
TEST(Bzip2BlockBoundaries, CandidatesInOrderAsTheirBitsArrive) {
    const std::string stream =
        repeatBlock(compressWith(everyValueThen(spelling(BZIP2_BLOCK_MAGIC, 2), 50, 3), 9), 3);
    const auto all = candidates(stream);
    // Per block: its magic, then two false ones, 121 and 169 bits after it; then the end.
    ASSERT_EQ(all.size(), 10u);
    EXPECT_EQ(all[1].bit - all[0].bit, 121u);
    EXPECT_EQ(all[2].bit - all[1].bit, 48u);

    Bzip2BlockBoundaries b;
    std::vector<MagicPosition> taken;
    for (std::size_t at = 0; at < stream.size(); at += 5) {
        b.scan(reinterpret_cast<const unsigned char*>(stream.data()) + at, std::min<std::size_t>(5, stream.size() - at));
        while (const auto c = b.takeReady()) {
            EXPECT_GE(b.scannedBits(), c->bit + Bzip2BlockBoundaries::READY_BITS);
            taken.push_back(*c);
        }
    }
    ASSERT_EQ(taken.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(taken[i].bit, all[i].bit);
        EXPECT_EQ(taken[i].kind, all[i].kind);
    }
    EXPECT_EQ(b.takenAt(all[3].bit)->bit, all[3].bit);
    EXPECT_FALSE(b.takenAt(all[3].bit + 1));
    EXPECT_EQ(b.takenAfter(all[0].bit)->bit, all[1].bit);
    b.ruleOut(all[1].bit);
    b.ruleOut(all[2].bit);
    EXPECT_EQ(b.takenAfter(all[0].bit)->bit, all[3].bit);
    EXPECT_EQ(b.firstEndFrom(0), all.back().bit);
    b.dropBefore(all[6].bit);
    EXPECT_EQ(b.size(), 4u);
    EXPECT_FALSE(b.takenAt(all[3].bit));
    EXPECT_EQ(b.takenAfter(0)->bit, all[6].bit);
    EXPECT_FALSE(b.firstUntaken());
}

// The scheduling rules on the cases where they decide something.
TEST(Bzip2Schedule, WhoMayRun) {
    using Stage = Bzip2BlockJob::Stage;
    const auto job = [](Stage stage, bool hasEnd) {
        Bzip2JobFacts j;
        j.stage = stage;
        j.hasEnd = hasEnd;
        return j;
    };
    Bzip2PipelineFacts calm;
    calm.openBits = 1000;
    calm.maxTables = 2;
    calm.heldOutput = 1000;
    calm.headAhead = 100;
    struct Case {
        const char* label;
        Bzip2JobFacts job;
        bool asHead;
        Bzip2PipelineFacts stream;
        bool runs;
    };
    const auto with = [&calm](auto change) {
        Bzip2PipelineFacts f = calm;
        change(f);
        return f;
    };
    Bzip2JobFacts claimed = job(Stage::Body, true);
    claimed.claimed = true;
    Bzip2JobFacts ranAll = job(Stage::Body, false);
    ranAll.ranWith = 1000;
    Bzip2JobFacts starvedHead = job(Stage::Body, true);
    starvedHead.starved = true;
    Bzip2JobFacts streamingHead = job(Stage::Output, true);
    streamingHead.streaming = true;
    streamingHead.readyBytes = 60;
    Bzip2JobFacts fullHead = job(Stage::Output, true);
    fullHead.readyBytes = 100;
    const Case cases[] = {
        {"a block ahead with its end known", job(Stage::Body, true), false, calm, true},
        {"a claimed block", claimed, true, calm, false},
        {"the stream has ended", job(Stage::Body, true), true, with([](auto& f) { f.stopped = true; }), false},
        {"an open block ahead", job(Stage::Body, false), false, calm, false},
        {"the open head with new bits", job(Stage::Body, false), true, calm, true},
        {"the open head with no new bits", ranAll, true, calm, false},
        {"the open head once the input has ended", ranAll, true, with([](auto& f) { f.final = true; }), true},
        {"a starved head waits to be extended", starvedHead, true, calm, false},
        {"no tables left for a block ahead", job(Stage::Body, true), false,
         with([](auto& f) { f.tablesInUse = 2; }), false},
        {"the head needs no tables of its own to start", job(Stage::Body, true), true,
         with([](auto& f) { f.tablesInUse = 2; }), true},
        {"held output over half for a block ahead", job(Stage::Body, true), false,
         with([](auto& f) { f.nonHeadReady = 501; }), false},
        {"a paused block ahead goes first", job(Stage::Body, true), false,
         with([](auto& f) { f.aheadPaused = true; }), false},
        {"decoding ahead stopped", job(Stage::Body, true), false, with([](auto& f) { f.speculate = false; }), false},
        {"decoding ahead stopped, the head goes on", job(Stage::Body, true), true,
         with([](auto& f) { f.speculate = false; }), true},
        {"a streaming head over half its allowance", streamingHead, true, calm, false},
        {"a head with its allowance full", fullHead, true, calm, false},
        {"a paused block ahead with room again", job(Stage::Output, true), false,
         with([](auto& f) { f.nonHeadReady = 500; }), true},
        {"a trailer to check", job(Stage::Trailer, true), false, calm, true},
        {"a block done", job(Stage::Done, true), true, calm, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bzip2MayRun(c.job, c.asHead, c.stream), c.runs) << c.label;
    }
}

TEST(Bzip2Schedule, DecodingAheadStopsWhenItWastesOrBlocksAreSmall) {
    struct Case {
        const char* label;
        Bzip2Waste waste;
        bool speculate;
    };
    const std::uint64_t MiB = std::uint64_t{1} << 20;
    const Case cases[] = {
        {"a fresh stream", {}, true},
        {"large blocks, a few false starts", {100 * MiB, 3 * MiB, 20, 100}, true},
        {"waste past the work of the real blocks", {100 * MiB, 105 * MiB, 20, 100}, false},
        {"false starts far beyond the real blocks", {100 * MiB, MiB, 200, 100}, false},
        {"a few small blocks at the start", {15 * 1000, 0, 0, 15}, true},
        {"many small blocks", {100 * 1000, 0, 0, 100}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bzip2MaySpeculate(c.waste), c.speculate) << c.label;
    }
}

// No pool, or a stream too small to gain from threads: the sequential reader, unless the
// caller asks for boundaries. A pool of one thread or none runs the block pipeline on the
// reader's thread, for our block decoder.
TEST(Bzip2Reader, ChosenByPoolAndSize) {
    Bzip2Pool none(0);
    Bzip2Pool one(1);
    Bzip2Pool two(2);
    const auto sequential = [](const std::unique_ptr<Bzip2Reader>& r) {
        return dynamic_cast<SequentialBzip2Reader*>(r.get()) != nullptr;
    };
    EXPECT_TRUE(sequential(openBzip2Reader(nullptr, std::nullopt)));
    EXPECT_FALSE(sequential(openBzip2Reader(&one, std::nullopt)));
    EXPECT_TRUE(sequential(openBzip2Reader(&one, BZIP2_SEQUENTIAL_BELOW - 1)));
    EXPECT_FALSE(sequential(openBzip2Reader(&none, std::nullopt)));
    EXPECT_TRUE(sequential(openBzip2Reader(&two, BZIP2_SEQUENTIAL_BELOW - 1)));
    EXPECT_FALSE(sequential(openBzip2Reader(&two, BZIP2_SEQUENTIAL_BELOW)));
    EXPECT_FALSE(sequential(openBzip2Reader(&two, std::nullopt)));
    // Only the pipeline reports where its blocks end, whatever the threads and the size.
    Bzip2ReaderOptions boundaries;
    boundaries.boundaries = true;
    Bzip2ReaderOptions continued;
    continued.continueFrom = Bzip2Boundary{BZIP2_HEADER_BITS, '9', 0, 0};
    for (const Bzip2ReaderOptions& options : {boundaries, continued}) {
        EXPECT_FALSE(sequential(openBzip2Reader(nullptr, std::nullopt, options)));
        EXPECT_FALSE(sequential(openBzip2Reader(&one, 1, options)));
        EXPECT_FALSE(sequential(openBzip2Reader(&two, 1, options)));
    }
    EXPECT_TRUE(sequential(openBzip2Reader(&two, 1, Bzip2ReaderOptions{})));
}

}  // namespace
}  // namespace bmr::test
