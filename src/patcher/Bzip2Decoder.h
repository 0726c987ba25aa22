#pragma once

#include <bzlib.h>

#include <functional>
#include <string_view>
#include <vector>

namespace bmr {

// Decompresses one bzip2 stream piece by piece as a body arrives. Bytes after the end
// of the stream in the same piece are dropped; a further piece after the end, or data
// that is not bzip2, throws DecompressionError. A stream cut short is no error here:
// the digest of the output catches it.
class Bzip2Decoder {
public:
    explicit Bzip2Decoder(std::function<void(std::string_view)> onOutput);
    ~Bzip2Decoder();
    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

    void feed(std::string_view piece);
    bool ended() const { return ended_; }

private:
    bz_stream stream_{};
    std::function<void(std::string_view)> onOutput_;
    std::vector<char> out_;
    bool ended_ = false;
};

}  // namespace bmr
