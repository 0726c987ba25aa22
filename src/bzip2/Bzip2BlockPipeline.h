#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bzip2/Bzip2Reader.h"

namespace bmr {

class Bzip2Pool;

// One bzip2 stream decoded block by block on a pool's threads, its bytes handed out in
// order. The caller supplies the compressed bytes as they come and takes the decoded ones
// with next(); while it waits, and no pool thread is free, it decodes too.
//
// The blocks' boundaries are found by their magic numbers, which can also occur inside
// compressed data by chance; such a guess costs time, never a wrong byte. A block's bytes
// are handed out only once the block before it has been seen to end exactly where this
// one starts, so every byte is the one a plain sequential decode gives. A block whose
// bytes exceed what may be held ahead is handed out as it is decoded, before its CRC has
// been checked, as a sequential decoder would; every other block's CRC is checked first.
// The stream's combined CRC is checked at its end.
//
// A stream can be continued from a boundary between two blocks that an earlier reader
// reported: it is then supplied from the byte that holds the next block's first bit, and
// expects a magic exactly there.
//
// supply(), endOfInput() and next() are for one thread at a time.
//
// Memory stays bounded: a few blocks in flight, no more being decoded at once than the
// pool has threads (bzlib's tables take 3.6 MiB each), a bounded amount of decoded bytes
// held ahead, and of compressed bytes and magic candidates held; past those, wantsInput()
// turns false until the reader has taken more.
//
// Work stays bounded by the input: scheduling looks only at the blocks in flight, and a
// stream whose false magics waste more than a sequential decode would do in all is decoded
// from then on one block after the other, from the confirmed position only.
class Bzip2BlockPipeline : public Bzip2Reader {
public:
    struct Limits {
        // Blocks in flight, counting the one being read; 0: twice the pool's threads and one
        // more, at most 16.
        std::size_t blocks = 0;
        // Decoded bytes held for blocks after the one being read; 0: a MiB per thread of
        // the pool, at least 4 MiB. The run's budget bounds them too.
        std::size_t heldOutput = 0;
        // Compressed bytes held before wantsInput() turns false.
        std::size_t heldInput = std::size_t{8} << 20;
        // For tests: every block our decoder decodes is refused, as if its CRC were wrong,
        // and decoded again by libbz2.
        bool refuseOwnDecoder = false;
        // The pool's threads take no part: the reader's thread decodes alone, with the pool's
        // tables, decoders and budget, or with a pool of its own when none is given.
        bool callerAlone = false;
    };

    // What the stream has cost so far, for tests that bound it.
    struct Work {
        std::uint64_t blocksAttempted = 0;  // blocks whose decoding started, real or not
        std::uint64_t bytesDecoded = 0;     // bytes they produced, handed out or not
        std::uint64_t falseStarts = 0;      // blocks decoded ahead whose start proved false
        std::uint64_t jobVisits = 0;        // blocks the scheduling looked at
        bool speculationStopped = false;    // decoded one block after the other since
        std::uint64_t blocksOwn = 0;        // blocks decoded by our decoder
        std::uint64_t blocksFallback = 0;   // blocks our decoder refused that libbz2 decoded
        std::uint64_t blocksLibbz2 = 0;     // blocks libbz2 alone decoded, their end unknown at first
    };

    // pool may be null: the caller's thread then does all the decoding.
    explicit Bzip2BlockPipeline(Bzip2Pool* pool);
    Bzip2BlockPipeline(Bzip2Pool* pool, Limits limits);
    // With boundaries reported, or the stream continued from one.
    Bzip2BlockPipeline(Bzip2Pool* pool, Limits limits, const Bzip2ReaderOptions& options);
    // Stops the decoding of this stream and waits for the pool's threads to leave it.
    ~Bzip2BlockPipeline() override;
    Bzip2BlockPipeline(const Bzip2BlockPipeline&) = delete;
    Bzip2BlockPipeline& operator=(const Bzip2BlockPipeline&) = delete;

    // Whether supply() should be given more now.
    bool wantsInput() const override;
    // The next compressed bytes. Throws DecompressionError at once when the stream does
    // not begin like a bzip2 stream. Bytes after the stream's end are ignored.
    void supply(std::string_view bytes) override;
    // No more bytes will come: a block cut short ends the output without an error.
    void endOfInput() override;

    // The next decoded bytes, valid until the next call. Empty when the stream has ended,
    // when more input is needed, or (wait false) when nothing is ready yet; with wait, it
    // decodes or waits until one of the others holds. Throws DecompressionError for
    // damaged data (std::bad_alloc when memory runs out), only once the bytes before the
    // damage have been handed out.
    std::string_view next(bool wait) override;

    // The end magic and combined CRC have been read and are right.
    bool ended() const override;
    // Once a DecompressionError has been thrown: bzlib's code for what was wrong.
    int dataError() const override;
    // Once ended(): the offset of the byte after the stream's padding.
    std::uint64_t endOffset() const override;
    // Whether an end magic whose CRC lies before offset has been neither confirmed as the
    // stream's end nor ruled out yet: the stream may have ended before offset.
    bool endUnresolvedBefore(std::uint64_t offset) const override;
    // Set as the head block is done with: its bytes are all handed out and its end confirmed.
    std::optional<Bzip2Boundary> lastBoundary() const override;

    Work work() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace bmr
