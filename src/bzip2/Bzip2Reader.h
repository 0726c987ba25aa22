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
};

// Streams this short gain nothing from threads: their blocks take less time than handing
// them over would.
inline constexpr std::uint64_t BZIP2_SEQUENTIAL_BELOW = std::uint64_t{256} << 10;

// The reader for a stream: decoded block by block on the pool when it has two threads or
// more (a pool as large as the processors the process may use: one processor gains nothing
// from threads) and the stream, when its compressed size is known, is large enough to gain
// from them; else on the caller's thread alone.
std::unique_ptr<Bzip2Reader> openBzip2Reader(Bzip2Pool* pool, std::optional<std::uint64_t> compressedSize);

}  // namespace bmr
