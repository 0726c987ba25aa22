#include "support/TempDir.h"

#include <filesystem>
#include <random>
#include <stdexcept>

namespace bmr::test {

TempDir::TempDir() {
    // create_directory fails on an existing name, so a fresh name is this test's alone;
    // the same code serves the Windows suites, which have no mkdtemp.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() / ("bmr-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot make a fresh temporary directory");
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace bmr::test
