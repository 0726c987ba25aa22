// Loads and saves a saved-logins file of many names, the way the window and the worker do;
// the benchmark script times it against Python's json and lzma on the same file.
// Usage: saved_logins_load <file> <count>   (writes <file> first, then times load and save)

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "savedlogins/Lzma.h"
#include "savedlogins/SavedLoginsStore.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <file> <count>\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1];
    const long count = std::stol(argv[2]);
    // Written directly: building the record name by name is what is being measured.
    std::string text = "[3, 0, {";
    for (long i = 0; i < count; ++i) {
        text += (i == 0 ? "\"player" : ", \"player") + std::to_string(i) + "\": null";
    }
    text += "}]";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bmr::compress_xz(text);

    std::ostringstream console;
    bmr::SavedLoginsStore store(file, nullptr, console);
    auto start = std::chrono::steady_clock::now();
    const std::size_t loaded = store.get_saved_logins().pairs.size();
    const double load = secondsSince(start);
    start = std::chrono::steady_clock::now();
    store.select_login("player" + std::to_string(count / 2));  // reload, merge, write
    const double save = secondsSince(start);
    std::printf("%ld names: load %.4f s, select+save %.4f s (loaded %zu)\n", count, load, save, loaded);
    return loaded == static_cast<std::size_t>(count) ? 0 : 1;
}
