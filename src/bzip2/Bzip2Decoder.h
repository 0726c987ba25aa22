#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "bzip2/Bzip2Reader.h"

namespace bmr {

class Bzip2Pool;

// A bzip2 stream decoded piece by piece as a body arrives, through a Bzip2Reader. onOutput
// gets the decoded bytes in order, always on the thread that calls feed() or finish(), so
// it may hash and write them in the same pass.
//
// Bytes after the end of the stream in the same piece are dropped; a further piece after
// the end, or a start that is not bzip2, throws DecompressionError from the feed() that
// brings it; a stream cut short is no error, its output just stops short. Damaged data
// further in throws DecompressionError from feed() or finish() once the bytes before the
// damage are out. Exceptions from onOutput pass through.
//
// feed() returns once what it was given is taken in, decoding and handing out as much as
// the reader needs to make room; finish() hands out the rest: call it when the body has
// ended.
class Bzip2Decoder {
public:
    // compressedSize, when known in advance, lets a small stream skip the threads; without
    // a pool the stream is decoded on the feeding thread alone.
    Bzip2Decoder(std::function<void(std::string_view)> onOutput, Bzip2Pool* pool = nullptr,
                 std::optional<std::uint64_t> compressedSize = std::nullopt);
    Bzip2Decoder(std::function<void(std::string_view)> onOutput, std::unique_ptr<Bzip2Reader> reader);
    ~Bzip2Decoder();
    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

    void feed(std::string_view piece);
    void finish();
    // The end of the stream has been read and checked; settled by finish().
    bool ended() const { return reader_->ended(); }
    const Bzip2Reader& reader() const { return *reader_; }

private:
    void handOut(bool waitWhileFull);

    std::function<void(std::string_view)> onOutput_;
    std::unique_ptr<Bzip2Reader> reader_;
    std::uint64_t received_ = 0;
};

}  // namespace bmr
