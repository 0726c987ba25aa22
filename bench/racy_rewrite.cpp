// How often the digest cache trusts a file rewritten right after its digest was recorded:
// each trial writes a file, lets the cache hash it, rewrites it in place with other content
// of the same size at once (within one time-stamp tick, on most file systems), and asks the
// cache again. A sound cache answers with the new digest every time.
// Usage: racy_rewrite <directory> [trials]   (a RAM-backed or coarse-clocked file system shows most)

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "patcher/DigestCache.h"
#include "patcher/Sha1.h"

namespace {

void writeInPlace(const std::filesystem::path& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::pwrite(fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())) {
        std::perror(path.c_str());
        std::exit(2);
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <directory> [trials]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const int trials = argc > 2 ? std::stoi(argv[2]) : 2000;
    const auto wall = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    bmr::DigestCache cache(dir, [](const std::filesystem::path& p) { return bmr::sha1OfFile(p); }, wall, true);
    const std::string before(4096, 'a');
    const std::string after(4096, 'b');
    const std::string afterDigest = [&] {
        bmr::Sha1 sha;
        sha.update(after);
        return sha.hexDigest();
    }();
    int trusted = 0;
    for (int i = 0; i < trials; ++i) {
        const std::string name = "f" + std::to_string(i);
        const auto path = dir / name;
        writeInPlace(path, before);
        cache.digestOf(name, path);
        writeInPlace(path, after);
        trusted += cache.digestOf(name, path) != afterDigest;
        std::filesystem::remove(path);
    }
    std::printf("%d of %d same-size rewrites trusted the old digest\n", trusted, trials);
    return 0;
}
