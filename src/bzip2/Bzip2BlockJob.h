#pragma once

#include <bzlib.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bzip2/Bzip2Budget.h"
#include "bzip2/Bzip2DecoderCache.h"
#include "bzip2/Bzip2InputBuffer.h"
#include "bzip2/Bzip2TableCache.h"

namespace bmr {

// Decoded bytes: room for BZIP2_CHUNK_BYTES, of which size are used. A chunk taken from a
// budget gives its share back when it goes.
inline constexpr std::size_t BZIP2_CHUNK_BYTES = std::size_t{1} << 17;
struct Bzip2Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    Bzip2Budget* budget = nullptr;
    bool forced = true;  // which part of the budget it counts in

    Bzip2Chunk() = default;
    Bzip2Chunk(std::unique_ptr<char[]> memory, Bzip2Budget* charged, bool forcedPart)
        : bytes(std::move(memory)), budget(charged), forced(forcedPart) {}
    Bzip2Chunk(Bzip2Chunk&& other) noexcept
        : bytes(std::move(other.bytes)),
          size(other.size),
          budget(std::exchange(other.budget, nullptr)),
          forced(other.forced) {}
    Bzip2Chunk& operator=(Bzip2Chunk&& other) noexcept {
        if (this != &other) {
            free();
            bytes = std::move(other.bytes);
            size = other.size;
            budget = std::exchange(other.budget, nullptr);
            forced = other.forced;
        }
        return *this;
    }
    Bzip2Chunk(const Bzip2Chunk&) = delete;
    Bzip2Chunk& operator=(const Bzip2Chunk&) = delete;
    ~Bzip2Chunk() { free(); }

private:
    void free() {
        if (bytes && budget != nullptr) {
            budget->give(BZIP2_CHUNK_BYTES, forced);
        }
        bytes.reset();
        budget = nullptr;
    }
};

// Where a block's decoded bytes go, one chunk at a time.
class Bzip2ChunkSink {
public:
    virtual ~Bzip2ChunkSink() = default;
    // An empty chunk.
    virtual Bzip2Chunk freshChunk() = 0;
    // Takes a filled chunk; false asks the job to stop producing for now.
    virtual bool emit(Bzip2Chunk&& chunk) = 0;
};

// Decodes one block of a bzip2 stream with libbz2, re-framed as a stream of its own: the
// stream's "BZh" header, then the stream's own bits from the block's magic on, shifted to
// a byte boundary. libbz2 is only ever given bits of the stream itself, never padding or a
// made-up trailer, and reads them no further than it needs; so a block decoded from a
// confirmed start gives exactly what decoding the whole stream would, whatever the guessed
// end. The guessed end is checked, not trusted: libbz2 has to reach the block's end within
// the byte that holds the bit before the next magic (no two magics lie within 45 bits of
// each other, so that pins the end to the guess), then verify the block's CRC, then read
// the magic itself.
//
// A block whose bits are all there, up to a confirmed next magic, is decoded by our own
// block decoder instead, when the job has one: its bytes are held until the block's CRC has
// matched, and only then handed on, so they are at most OWN_HELD_BYTES; a block that our
// decoder refuses for any reason, or whose bytes would be more, is decoded again by libbz2,
// whose verdict stands.
//
// A job is run by one thread at a time; run() returns whenever it can go no further. run()
// is the one place where a block is decoded: the pipeline hands it the block's bits, its
// guessed end and where the bytes go, and nothing else about the stream.
class Bzip2BlockJob {
public:
    enum class Stage {
        Body,     // decoding the block's symbols; run() returning here means it needs more bits
        Output,   // producing the decoded bytes; returning here means the sink asked to pause
        Trailer,  // the block's bytes are out and their CRC right; its end is being checked
        Done,
        Failed,
    };

    struct Bounds {
        // Where the next magic starts, if a candidate is known; else the block's end is
        // unknown and only bits that no candidate can follow are given to libbz2.
        std::optional<std::uint64_t> end;
        // Bits of the stream received so far.
        std::uint64_t available = 0;
        // No more bits will come: the block may end anywhere in what there is.
        bool final = false;
    };

    // Who decoded the block.
    enum class Path {
        Libbz2,    // libbz2 alone: the block's end was not known when it started
        Own,       // our decoder
        Fallback,  // libbz2, after our decoder refused the block
    };

    // The most of a block's bytes our decoder holds before the block's CRC is known.
    static constexpr std::size_t OWN_HELD_BYTES = 16 * BZIP2_CHUNK_BYTES;

    // tables, when given, lends bzlib its memory; decoders, when given, lends our decoder.
    // refuseOwn, for tests: every verdict of our decoder counts as a refusal.
    Bzip2BlockJob(std::uint64_t startBit, char level, Bzip2TableCache* tables = nullptr,
                  Bzip2DecoderCache* decoders = nullptr, bool refuseOwn = false);
    ~Bzip2BlockJob();
    Bzip2BlockJob(const Bzip2BlockJob&) = delete;
    Bzip2BlockJob& operator=(const Bzip2BlockJob&) = delete;

    // Throws std::bad_alloc when libbz2 cannot get its memory; every other failure ends
    // in Stage::Failed with error() set.
    Stage run(const Bzip2InputBuffer::View& input, const Bounds& bounds, Bzip2ChunkSink& sink);

    Stage stage() const { return stage_; }
    Path path() const { return path_; }
    int error() const { return error_; }
    std::uint64_t startBit() const { return start_; }
    // The first bit of the stream not yet copied for libbz2: earlier ones are not needed again.
    std::uint64_t nextBit() const;
    // Frees libbz2's memory; the job can no longer run.
    void release();

private:
    std::uint64_t availableBytes(const Bounds& bounds) const;
    // Feeds re-framed bytes up to target; true as soon as a call produced output.
    bool feedUntil(const Bzip2InputBuffer::View& input, std::uint64_t target);
    std::size_t decompress();
    bool emitCurrent(Bzip2ChunkSink& sink);
    void fill(const Bzip2InputBuffer::View& input, std::uint64_t first, std::size_t n);
    Stage fail(int code);
    // Decodes the whole block [start_, end) with our decoder into held_; false if refused.
    bool decodeOwn(const Bzip2InputBuffer::View& input, std::uint64_t end, Bzip2ChunkSink& sink);
    Stage emitHeld(Bzip2ChunkSink& sink);

    std::uint64_t start_;
    unsigned char header_[4];
    Bzip2TableCache* tables_;
    Bzip2DecoderCache* decoders_;
    bool refuseOwn_;
    Path path_ = Path::Libbz2;
    std::optional<std::uint64_t> ownEnd_;  // where our decoder found the block to end
    std::deque<Bzip2Chunk> held_;
    bz_stream stream_{};
    bool initialised_ = false;
    std::uint64_t fed_ = 0;  // re-framed bytes copied for libbz2
    Stage stage_ = Stage::Body;
    int error_ = 0;
    std::vector<unsigned char> staged_;
    std::vector<unsigned char> raw_;
    Bzip2Chunk current_;
};

}  // namespace bmr
