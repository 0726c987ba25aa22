// Applies a BSDIFF40 patch the way an update does (positional reads of the old file, the
// new content hashed and written in one pass), so that the applier can be timed alone.
// Usage: apply_patch <old> <new> <patch> [threads]   (threads decoding the patch's bzip2
// blocks ahead; default one per logical processor, 0 none)

#include <cstdio>
#include <exception>
#include <string>

#include "patcher/Bsdiff40.h"
#include "bzip2/Bzip2Pool.h"
#include "platform/Heap.h"
#include "platform/Processors.h"
#include "patcher/FileOps.h"
#include "patcher/ReadOnlyFile.h"
#include "patcher/Sha1.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s <old> <new> <patch> [threads]\n", argv[0]);
        return 2;
    }
    try {
        const unsigned threads = argc == 5 ? static_cast<unsigned>(std::stoul(argv[4])) : bmr::platform::usableProcessors();
        bmr::platform::returnLargeFreesToSystem();
        bmr::Bzip2Pool pool(threads);
        const std::filesystem::path target(argv[2]);
        bmr::TempFile out(target.has_parent_path() ? target.parent_path() : ".");
        bmr::Sha1 sha;
        const bmr::ReadOnlyFile patch(argv[3]);
        const bmr::ReadOnlyFile old(argv[1]);
        bmr::applyBsdiff40(
            patch, old,
            [&](std::string_view piece) {
                sha.update(piece);
                out.write(piece);
            },
            bmr::BSDIFF_MAX_NEW_SIZE, threads > 0 ? &pool : nullptr);
        out.close();
        std::filesystem::rename(out.path(), target);
        out.release();
        std::printf("%s\n", sha.hexDigest().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
