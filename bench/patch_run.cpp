// Runs one whole patch run (mirrors, manifest, HEADs, pool) against the given host and
// installation directory; the benchmark script times it against reference tools.
// Usage: patch_run <base-url> <install-dir> [ca-bundle]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "common/Settings.h"
#include "net/Curl.h"
#include "patcher/Patcher.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <base-url> <install-dir> [ca-bundle]\n", argv[0]);
        return 2;
    }
    bmr::net::globalInit();
    bmr::Endpoints endpoints;
    endpoints.websiteUrl = endpoints.contentUrl = endpoints.downloadUrl = argv[1];
    endpoints.statusUrl = std::string(argv[1]) + "/status";
    if (argc > 3) {
        endpoints.caBundle = argv[3];
    }
    bmr::Environment env;
    env.systemName = "linux";
    env.patcherBase = argv[2];
    const bmr::Settings settings = bmr::Settings::make(endpoints, env);
    bmr::MessageQueue queue;
    std::ofstream quiet("/dev/null");
    bmr::PatcherEnvironment penv;
    // PATCH_RUN_CONSOLE=1 shows the run's console lines, for a look at where time goes.
    penv.console = std::getenv("PATCH_RUN_CONSOLE") != nullptr ? &std::cout : &quiet;
    const auto t0 = std::chrono::steady_clock::now();
    bmr::Patcher patcher(queue, settings, penv);
    const auto t1 = std::chrono::steady_clock::now();
    patcher.run();
    const auto t2 = std::chrono::steady_clock::now();
    patcher.deleteRun();
    long long received = 0;
    for (const auto& file : patcher.files()) {
        received += file->downloaded();
    }
    std::fprintf(stderr, "construction (HEADs) %.3f s, run %.3f s, files done %zu / %zu, received %lld bytes\n",
                 std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count(),
                 patcher.filesDone(), patcher.files().size(), received);
    return patcher.filesDone() == patcher.files().size() ? 0 : 1;
}
