#include "bzip2/SequentialBzip2Reader.h"

#include <algorithm>
#include <limits>
#include <new>

#include "bzip2/Bzip2Errors.h"

namespace bmr {

namespace {

// Output handed out per call: what one write of a download takes in one go.
constexpr std::size_t OUTPUT_BYTES = std::size_t{1} << 18;

}  // namespace

SequentialBzip2Reader::SequentialBzip2Reader() : out_(OUTPUT_BYTES) {
    if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) {
        throw std::bad_alloc();
    }
}

SequentialBzip2Reader::~SequentialBzip2Reader() { BZ2_bzDecompressEnd(&stream_); }

bool SequentialBzip2Reader::wantsInput() const { return !ended_ && !final_ && stream_.avail_in == 0; }

void SequentialBzip2Reader::supply(std::string_view bytes) {
    if (error_ != 0) {
        throw DecompressionError(bzip2DataErrorText(error_));
    }
    if (ended_ || bytes.empty()) {
        return;
    }
    // What libbz2 has not taken yet stays in front of the new bytes.
    input_.erase(0, input_.size() - stream_.avail_in);
    input_.append(bytes);
    supplied_ += bytes.size();
    // bzlib takes non-const input pointers but does not write through them.
    stream_.next_in = input_.data();
    stream_.avail_in = static_cast<unsigned int>(std::min<std::size_t>(input_.size(), std::numeric_limits<unsigned int>::max()));
}

std::string_view SequentialBzip2Reader::next(bool) {
    if (error_ != 0) {
        throw DecompressionError(bzip2DataErrorText(error_));
    }
    if (ended_) {
        return {};
    }
    for (;;) {
        stream_.next_out = out_.data();
        stream_.avail_out = static_cast<unsigned int>(out_.size());
        const int rc = BZ2_bzDecompress(&stream_);
        if (rc != BZ_OK && rc != BZ_STREAM_END) {
            error_ = rc;
            throw DecompressionError(bzip2DataErrorText(rc));
        }
        const std::size_t produced = out_.size() - stream_.avail_out;
        if (rc == BZ_STREAM_END) {
            ended_ = true;
            endOffset_ = supplied_ - stream_.avail_in;
            input_.clear();
            stream_.avail_in = 0;
        }
        if (produced > 0 || ended_ || stream_.avail_in == 0) {
            return {out_.data(), produced};
        }
    }
}

}  // namespace bmr
