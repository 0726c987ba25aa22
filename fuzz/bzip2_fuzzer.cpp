// A download's bzip2 layer: arbitrary bytes through the block-parallel decoder, in pieces
// of the size the first byte picks, against the sequential reader it stands in for.
// Output is bounded. The parallel decoder may hand out less (it never hands out a block
// before the block is known to be right) but never a byte that bzlib does not decode from
// the same bytes, never fails where the sequential decoder succeeds, and where that one
// reaches the stream's end it gives the same bytes and ends too.

#include <bzlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "bzip2/Bzip2BlockPipeline.h"
#include "bzip2/Bzip2Decoder.h"
#include "bzip2/Bzip2Errors.h"
#include "bzip2/Bzip2Pool.h"
#include "bzip2/SequentialBzip2Reader.h"

namespace {

constexpr std::size_t OUTPUT_LIMIT = std::size_t{256} << 10;
constexpr std::size_t PIECES[] = {1, 2, 3, 7, 64, 4096, std::size_t{1} << 30};

struct Enough {};

struct Outcome {
    std::string out;
    bool threw = false;
    bool limited = false;
    bool ended = false;
};

Outcome run(std::string_view stream, std::size_t piece, std::unique_ptr<bmr::Bzip2Reader> reader) {
    Outcome o;
    try {
        bmr::Bzip2Decoder decoder(
            [&o](std::string_view bytes) {
                o.out.append(bytes.substr(0, OUTPUT_LIMIT - o.out.size()));
                if (o.out.size() == OUTPUT_LIMIT) {
                    throw Enough{};
                }
            },
            std::move(reader));
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            decoder.feed(stream.substr(at, piece));
        }
        decoder.finish();
        o.ended = decoder.ended();
    } catch (const bmr::DecompressionError&) {
        o.threw = true;
    } catch (const Enough&) {
        o.limited = true;
    }
    return o;
}

// Everything bzlib decodes from the stream before it stops, an error's call included
// (the sequential reader drops the bytes of the call that fails).
std::string everythingDecodable(std::string_view stream) {
    std::string out;
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) {
        std::abort();
    }
    std::vector<char> buffer(1 << 16);
    s.next_in = const_cast<char*>(stream.data());
    s.avail_in = static_cast<unsigned int>(stream.size());
    for (;;) {
        s.next_out = buffer.data();
        s.avail_out = static_cast<unsigned int>(buffer.size());
        const int rc = BZ2_bzDecompress(&s);
        out.append(buffer.data(), buffer.size() - s.avail_out);
        if (rc != BZ_OK || out.size() >= OUTPUT_LIMIT || (s.avail_in == 0 && s.avail_out > 0)) {
            break;
        }
    }
    BZ2_bzDecompressEnd(&s);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bmr;
    if (size < 1) {
        return -1;
    }
    static Bzip2Pool pool(fuzz::poolThreads());
    // Inputs are small: every stream goes through the block pipeline all the same.
    pool.setSequentialBelow(0);
    const std::size_t piece = PIECES[data[0] % std::size(PIECES)];
    const std::string_view stream = fuzz::asText(data + 1, size - 1);
    const Outcome plain = run(stream, piece, std::make_unique<SequentialBzip2Reader>());
    const Outcome ahead = run(stream, piece, std::make_unique<Bzip2BlockPipeline>(&pool));
    if (everythingDecodable(stream).compare(0, ahead.out.size(), ahead.out) != 0) {
        std::abort();  // a byte bzlib does not decode from the stream
    }
    if (!plain.limited && !ahead.limited) {
        if (ahead.threw && !plain.threw) {
            std::abort();
        }
        if (!plain.threw && plain.ended && (!ahead.ended || ahead.out != plain.out)) {
            std::abort();
        }
    }
    return 0;
}
