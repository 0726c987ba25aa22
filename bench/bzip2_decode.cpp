// Decodes a .bz2 file the way a download does: 16 KiB pieces, as curl hands them over,
// into the decoder, its output through SHA-1 in the same pass; prints the digest, so
// that the decoder can be timed alone against `bzip2 -dc | sha1sum`. With files, that many
// copies of the file are decoded at once, each on a thread of its own sharing one pool, as
// a patch run's workers do (for the peak memory of a run of many big files).
// Usage: bzip2_decode <file.bz2> [threads] [files]   (threads 0: the sequential decoder;
// BZIP2_DECODE_BUDGET=1 prints the pool's memory budget and its high-water mark;
// BZIP2_DECODE_BUDGET_MIB=N sets the budget instead of the one for that many threads)

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <latch>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bzip2/Bzip2Decoder.h"
#include "bzip2/Bzip2Pool.h"
#include "patcher/ReadOnlyFile.h"
#include "patcher/Sha1.h"
#include "platform/Heap.h"
#include "platform/Process.h"
#include "platform/Processors.h"

namespace {

// The file's digest, or the error's text after "error: ".
std::string decodeOnce(const bmr::ReadOnlyFile& file, bmr::Bzip2Pool* pool, std::latch* opened) {
    try {
        bmr::Sha1 sha;
        bmr::Bzip2Decoder decoder([&sha](std::string_view bytes) { sha.update(bytes); }, pool);
        if (opened != nullptr) {
            opened->arrive_and_wait();
        }
        std::vector<char> piece(16 << 10);
        for (std::uint64_t at = 0; at < file.size(); at += piece.size()) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), file.size() - at));
            file.readAt(at, piece.data(), n);
            decoder.feed(std::string_view(piece.data(), n));
        }
        decoder.finish();
        return decoder.ended() ? sha.hexDigest() : "error: the stream is cut short";
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s <file.bz2> [threads] [files]\n", argv[0]);
        return 2;
    }
    try {
        const unsigned threads =
            argc >= 3 ? static_cast<unsigned>(std::stoul(argv[2])) : bmr::platform::usableProcessors();
        const unsigned files = argc == 4 ? static_cast<unsigned>(std::stoul(argv[3])) : 1;
        bmr::platform::returnLargeFreesToSystem();
        std::optional<std::uint64_t> budget;
        if (const char* mib = std::getenv("BZIP2_DECODE_BUDGET_MIB")) {
            budget = std::stoull(mib) << 20;
        }
        bmr::Bzip2Pool pool(threads, budget);
        const bmr::ReadOnlyFile file(argv[1]);
        std::set<std::string> digests;
        if (files <= 1) {
            digests.insert(decodeOnce(file, threads > 0 ? &pool : nullptr, nullptr));
        } else {
            std::mutex lock;
            std::latch opened(std::getenv("BZIP2_DECODE_STAGGERED") != nullptr ? 0 : files);
            std::vector<std::thread> workers;
            for (unsigned f = 0; f < files; ++f) {
                workers.emplace_back([&, f] {
                    bmr::platform::setCurrentThreadName("File-" + std::to_string(f + 1));
                    const std::string digest = decodeOnce(file, threads > 0 ? &pool : nullptr, &opened);
                    std::lock_guard guard(lock);
                    digests.insert(digest);
                });
            }
            for (auto& w : workers) {
                w.join();
            }
        }
        if (digests.size() != 1 || digests.begin()->rfind("error: ", 0) == 0) {
            for (const auto& d : digests) {
                std::fprintf(stderr, "%s\n", d.c_str());
            }
            return 1;
        }
        std::printf("%s  -\n", digests.begin()->c_str());
        if (std::getenv("BZIP2_DECODE_BUDGET") != nullptr) {
            std::fprintf(stderr, "budget: high water %llu KiB of %llu KiB\n",
                         static_cast<unsigned long long>(pool.budget().highWater() >> 10),
                         static_cast<unsigned long long>(pool.budget().limit() >> 10));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
