// src/bzip2 is a library of its own: its files include each other, the error kinds and
// thread naming, and nothing of files, mirrors, progress or the network.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace bmr::test {
namespace {

TEST(Bzip2Layer, IncludesOnlyWhatItMayUse) {
    const std::set<std::string> allowed = {"common/Errors.h", "common/ReturnAddresses.h", "platform/Process.h"};
    const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(BZIP2_SOURCE_DIR)) {
        std::ifstream in(entry.path());
        ++files;
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_search(line, m, include)) {
                const std::string header = m[1];
                EXPECT_TRUE(header.rfind("bzip2/", 0) == 0 || allowed.count(header) == 1)
                    << entry.path().filename().string() << " includes " << header;
            }
        }
    }
    EXPECT_GT(files, 10);
}

}  // namespace
}  // namespace bmr::test
