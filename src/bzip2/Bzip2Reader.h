#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace bmr {

class Bzip2Pool;

// "bzip2 data error (code N)", the text of every DecompressionError about the data.
std::string bzip2DataErrorText(int code);

// A place between two blocks of a stream from which its decoding can go on later, in another process.
struct Bzip2Boundary {
    std::uint64_t bit = 0;  // where the next block's magic (or the end magic) starts, from the stream's first bit
    char level = 0;         // the header's level digit, '1'..'9'
    std::uint32_t combinedCrc = 0;  // the CRCs of the blocks before it, folded
    std::uint64_t decoded = 0;      // decoded bytes before it
    bool operator==(const Bzip2Boundary&) const = default;
};

struct Bzip2ReaderOptions {
    // The reader reports boundaries through lastBoundary(): it is then the block pipeline (on the pool's threads,
    // or on the caller's thread alone when there is no pool or one processor), whatever the stream's size.
    bool boundaries = false;
    // The stream is continued from this boundary: supply() is given the stream's bytes from byte bit / 8 on, and
    // the bits of that first byte before `bit` are skipped; the level and combined CRC come from the boundary, and
    // the stream's end still checks the combined CRC of all its blocks. Every offset the reader reports
    // (endOffset(), endUnresolvedBefore(), lastBoundary()) counts from the stream's start, as if the bytes before
    // had been supplied. Implies boundaries.
    std::optional<Bzip2Boundary> continueFrom;
};

// One bzip2 stream decoded from its compressed bytes as they come, the decoded bytes taken
// in order: the one way every consumer reads bzip2, whether the stream is decoded on the
// caller's thread alone or block by block on a pool's threads.
//
// supply(), endOfInput() and next() are for one thread at a time.
class Bzip2Reader {
public:
    virtual ~Bzip2Reader() = default;

    // Whether supply() should be given more now; memory stays bounded as long as the caller
    // waits for it.
    virtual bool wantsInput() const = 0;
    // The next compressed bytes. Throws DecompressionError once the bytes so far cannot
    // begin a bzip2 stream (at once, or from the next call of next()). Bytes after the
    // stream's end are ignored.
    virtual void supply(std::string_view bytes) = 0;
    // No more bytes will come: a block cut short ends the output without an error.
    virtual void endOfInput() = 0;

    // The next decoded bytes, valid until the next call. Empty when the stream has ended,
    // when more input is needed, or (wait false) when nothing is ready yet; with wait, it
    // decodes or waits until one of the others holds. Throws DecompressionError for
    // damaged data (std::bad_alloc when memory runs out), only once the bytes before the
    // damage have been handed out.
    virtual std::string_view next(bool wait) = 0;

    // The end magic and combined CRC have been read and are right.
    virtual bool ended() const = 0;
    // Once ended(): the offset of the byte after the stream's padding.
    virtual std::uint64_t endOffset() const = 0;
    // Whether the stream may have ended before offset without that being settled yet: only
    // a reader that decodes ahead of its caller can be in that state.
    virtual bool endUnresolvedBefore(std::uint64_t offset) const = 0;
    // Once a DecompressionError has been thrown: bzlib's code for what was wrong.
    virtual int dataError() const = 0;
    // The last boundary before which next() has handed out every decoded byte (nullopt before the first block
    // has been handed out whole, and always from a reader that does not report boundaries). A reader that
    // continues a stream starts with the boundary it continues from.
    virtual std::optional<Bzip2Boundary> lastBoundary() const { return std::nullopt; }
};

// Streams this short gain nothing from threads: their blocks take less time than handing
// them over would.
inline constexpr std::uint64_t BZIP2_SEQUENTIAL_BELOW = std::uint64_t{256} << 10;

// The reader for a stream: decoded block by block on the pool when it has two threads or
// more (a pool as large as the processors the process may use: one processor gains nothing
// from threads) and the stream, when its compressed size is known, is large enough to gain
// from them; else on the caller's thread alone.
std::unique_ptr<Bzip2Reader> openBzip2Reader(Bzip2Pool* pool, std::optional<std::uint64_t> compressedSize);
// The same, but with boundaries or continueFrom always the block pipeline: on the pool's threads when it has
// two or more, else on the caller's thread alone.
std::unique_ptr<Bzip2Reader> openBzip2Reader(Bzip2Pool* pool, std::optional<std::uint64_t> compressedSize,
                                             const Bzip2ReaderOptions& options);

}  // namespace bmr
