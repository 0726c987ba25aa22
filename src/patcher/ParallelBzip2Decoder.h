#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "patcher/Bzip2BlockPipeline.h"
#include "patcher/Bzip2Decoder.h"

namespace bmr {

class Bzip2Pool;

// Decompresses one bzip2 stream piece by piece as a body arrives, like Bzip2Decoder, but
// decodes its blocks on the pool's threads (and the feeding thread) at once. onOutput gets
// the decoded bytes in order, always on the thread that calls feed() or finish(), so it
// may hash and write them in the same pass.
//
// The stream's edges behave exactly as Bzip2Decoder's: bytes after the end of the stream
// in the same piece are dropped; a further piece after the end, or a start that is not
// bzip2, throws DecompressionError from the feed() that brings it; a stream cut short is
// no error, its output just stops short. Damaged data further in throws
// DecompressionError from feed() or finish() once the bytes before the damage are out;
// the bytes of a damaged block never come out unless the block is too large to hold.
// Exceptions from onOutput pass through.
//
// feed() holds on to what it has not decoded yet and returns at once while there is room;
// when the blocks in flight reach their limit it decodes and hands out first, so memory
// stays bounded however fast the pieces come. finish() hands out the rest: call it when
// the body has ended.
class ParallelBzip2Decoder {
public:
    // Streams this short, or without a pool, take Bzip2Decoder's sequential path.
    static constexpr std::uint64_t SEQUENTIAL_BELOW = std::uint64_t{256} << 10;

    // compressedSize, when known in advance, lets a small stream skip the threads.
    ParallelBzip2Decoder(std::function<void(std::string_view)> onOutput, Bzip2Pool* pool,
                         std::optional<std::uint64_t> compressedSize = std::nullopt);
    ~ParallelBzip2Decoder();
    ParallelBzip2Decoder(const ParallelBzip2Decoder&) = delete;
    ParallelBzip2Decoder& operator=(const ParallelBzip2Decoder&) = delete;

    void feed(std::string_view piece);
    void finish();
    // The end of the stream has been read and checked; settled by finish().
    bool ended() const;

private:
    void handOut(bool waitWhileFull);

    std::function<void(std::string_view)> onOutput_;
    std::unique_ptr<Bzip2Decoder> sequential_;
    std::unique_ptr<Bzip2BlockPipeline> pipeline_;
    std::uint64_t received_ = 0;
};

}  // namespace bmr
