#include "savedlogins/Lzma.h"

#include <lzma.h>

#include <cstdint>
#include <vector>

namespace bmr {
namespace {

// Owns the coder state liblzma allocates behind the struct, so lzma_end runs on exceptions too.
// Copying is barred because two copies would free the same state. Ending a stream that was never
// started is harmless.
class LzmaStream {
public:
    LzmaStream() = default;
    ~LzmaStream() { lzma_end(&strm_); }
    LzmaStream(const LzmaStream&) = delete;
    LzmaStream& operator=(const LzmaStream&) = delete;
    lzma_stream* get() { return &strm_; }

private:
    lzma_stream strm_ = LZMA_STREAM_INIT;
};

std::string describe(lzma_ret ret) {
    switch (ret) {
        case LZMA_MEM_ERROR: return "out of memory";
        case LZMA_MEMLIMIT_ERROR: return "memory limit reached";
        case LZMA_FORMAT_ERROR: return "input format not supported";
        case LZMA_OPTIONS_ERROR: return "invalid or unsupported options";
        case LZMA_DATA_ERROR: return "corrupt input data";
        case LZMA_BUF_ERROR: return "insufficient buffer space";
        case LZMA_PROG_ERROR: return "internal error";
        default: return "unknown error " + std::to_string(static_cast<int>(ret));
    }
}

// ended is set only when the end-of-stream marker was seen; false without overCap means the input
// ran out first. consumed tells the caller where the next stream would begin.
struct StreamResult {
    std::string output;
    bool ended = false;
    bool overCap = false;
    std::size_t consumed = 0;
};

// Decodes the one stream at the start of data with a decoder that tells xz from .lzma itself,
// stopping once its output passes maxOutput.
StreamResult decodeOneStream(std::string_view data, std::size_t maxOutput) {
    LzmaStream stream;
    lzma_stream* strm = stream.get();
    // Without the concatenation flag the decoder stops at the end of the first stream, which
    // leaves the joining and the limit to decompress_lzma.
    if (lzma_ret ret = lzma_auto_decoder(strm, LZMA_DECODER_MEMORY_LIMIT, 0); ret != LZMA_OK) {
        throw LzmaError("cannot start the decoder: " + describe(ret));
    }
    StreamResult result;
    std::vector<std::uint8_t> buffer(64 * 1024);
    strm->next_in = reinterpret_cast<const std::uint8_t*>(data.data());
    strm->avail_in = data.size();
    for (;;) {
        strm->next_out = buffer.data();
        strm->avail_out = buffer.size();
        const lzma_ret ret = lzma_code(strm, LZMA_RUN);
        result.output.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - strm->avail_out);
        // Checked after each buffer, so the output passes the limit by at most 64 KiB before
        // decoding stops, however far the data would expand.
        if (result.output.size() > maxOutput) {
            result.overCap = true;
            break;
        }
        if (ret == LZMA_STREAM_END) {
            result.ended = true;
            break;
        }
        // No input left and room to spare in the output means the decoder has nothing more to
        // give. A full output buffer may hide pending data, so then the loop goes round again.
        const bool starved = strm->avail_in == 0 && strm->avail_out != 0;
        // Running dry is reported through ended, not thrown here as a decoding error.
        if (ret == LZMA_BUF_ERROR && strm->avail_in == 0) break;
        if (ret != LZMA_OK) throw LzmaError(describe(ret));
        if (starved) break;
    }
    result.consumed = data.size() - strm->avail_in;
    return result;
}

}  // namespace

std::string decompress_lzma(std::string_view data, std::size_t maxOutput) {
    std::string joined;
    bool first = true;
    for (;;) {
        StreamResult stream;
        try {
            stream = decodeOneStream(data, maxOutput - joined.size());
        } catch (const LzmaError&) {
            if (first) throw;
            break;  // what follows the last good stream is not a stream: ignore it
        }
        if (stream.overCap) {
            throw LzmaOutputTooLarge("decompressed data larger than " + std::to_string(maxOutput) + " bytes");
        }
        joined += stream.output;
        if (!stream.ended) throw LzmaError("Compressed data ended before the end-of-stream marker was reached");
        data.remove_prefix(stream.consumed);
        first = false;
        if (data.empty()) break;
    }
    return joined;
}

std::string compress_xz(std::string_view data) {
    LzmaStream stream;
    lzma_stream* strm = stream.get();
    // Preset level 0 with the extreme flag, and a CRC64 stored for the decoder to verify.
    if (lzma_ret ret = lzma_easy_encoder(strm, 0 | LZMA_PRESET_EXTREME, LZMA_CHECK_CRC64); ret != LZMA_OK) {
        throw LzmaError("cannot start the compressor: " + describe(ret));
    }
    std::string out;
    std::vector<std::uint8_t> buffer(64 * 1024);
    strm->next_in = reinterpret_cast<const std::uint8_t*>(data.data());
    strm->avail_in = data.size();
    for (;;) {
        strm->next_out = buffer.data();
        strm->avail_out = buffer.size();
        // All input is supplied up front, so each call can say LZMA_FINISH. LZMA_OK then means the
        // output needs another buffer, and only LZMA_STREAM_END means the stream is complete.
        const lzma_ret ret = lzma_code(strm, LZMA_FINISH);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - strm->avail_out);
        if (ret == LZMA_STREAM_END) return out;
        if (ret != LZMA_OK) throw LzmaError("compression failed: " + describe(ret));
    }
}

}  // namespace bmr
