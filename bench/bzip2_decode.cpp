// Decodes a .bz2 file the way a download does: 16 KiB pieces, as curl hands them over,
// into the decoder, its output through SHA-1 in the same pass; prints the digest, so
// that the decoder can be timed alone against `bzip2 -dc | sha1sum`.
// Usage: bzip2_decode <file.bz2> [threads]   (threads 0: the sequential decoder)

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "bzip2/Bzip2Pool.h"
#include "platform/Processors.h"
#include "bzip2/Bzip2Decoder.h"
#include "patcher/ReadOnlyFile.h"
#include "patcher/Sha1.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <file.bz2> [threads]\n", argv[0]);
        return 2;
    }
    try {
        const unsigned threads = argc == 3 ? static_cast<unsigned>(std::stoul(argv[2])) : bmr::platform::usableProcessors();
        bmr::Bzip2Pool pool(threads);
        bmr::Sha1 sha;
        bmr::Bzip2Decoder decoder([&sha](std::string_view bytes) { sha.update(bytes); }, threads > 0 ? &pool : nullptr);
        const bmr::ReadOnlyFile file(argv[1]);
        std::vector<char> piece(16 << 10);
        for (std::uint64_t at = 0; at < file.size(); at += piece.size()) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), file.size() - at));
            file.readAt(at, piece.data(), n);
            decoder.feed(std::string_view(piece.data(), n));
        }
        decoder.finish();
        if (!decoder.ended()) {
            std::fprintf(stderr, "the stream is cut short\n");
            return 1;
        }
        std::printf("%s  -\n", sha.hexDigest().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
