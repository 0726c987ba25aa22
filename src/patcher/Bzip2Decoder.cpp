/*
 * Runs compressed pieces through one bzlib state that lives from constructor to destructor and
 * passes the decoded bytes to a callback. The output buffer is reused for each bzlib call, so the
 * callback must use or copy its view before it returns.
 */
#include "patcher/Bzip2Decoder.h"

#include <limits>
#include <new>
#include <string>
#include <utility>

#include "patcher/PatcherErrors.h"

namespace bmr {

Bzip2Decoder::Bzip2Decoder(std::function<void(std::string_view)> onOutput)
    : onOutput_(std::move(onOutput)), out_(1 << 20) {
    if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) {
        throw std::bad_alloc();
    }
}

Bzip2Decoder::~Bzip2Decoder() { BZ2_bzDecompressEnd(&stream_); }

void Bzip2Decoder::feed(std::string_view piece) {
    // Tested before ended_, so an empty piece is accepted even after the stream's end.
    if (piece.empty()) {
        return;
    }
    if (ended_) {
        throw DecompressionError("data after the end of the bzip2 stream");
    }
    while (!piece.empty() && !ended_) {
        const std::size_t chunk = std::min<std::size_t>(piece.size(), std::numeric_limits<unsigned int>::max());
        // bzlib takes non-const input pointers but does not write through them.
        stream_.next_in = const_cast<char*>(piece.data());
        stream_.avail_in = static_cast<unsigned int>(chunk);
        // A full output buffer can mean bzlib still holds decoded bytes, so it is called again
        // even with no input left; otherwise they would wait for the next piece, or be lost after
        // the last.
        do {
            stream_.next_out = out_.data();
            stream_.avail_out = static_cast<unsigned int>(out_.size());
            const int rc = BZ2_bzDecompress(&stream_);
            if (rc != BZ_OK && rc != BZ_STREAM_END) {
                throw DecompressionError("bzip2 data error (code " + std::to_string(rc) + ")");
            }
            const std::size_t produced = out_.size() - stream_.avail_out;
            if (produced > 0) {
                onOutput_(std::string_view(out_.data(), produced));
            }
            if (rc == BZ_STREAM_END) {
                ended_ = true;
                break;
            }
        } while (stream_.avail_in > 0 || stream_.avail_out == 0);
        piece.remove_prefix(chunk);
    }
}

}  // namespace bmr
