// Settings on Windows: installation directories as players give them there.
#include <gtest/gtest.h>

#include <string>

#include "common/InstallationDirectoryCases.h"
#include "common/PathText.h"
#include "common/Settings.h"

#include "WindowsTestSupport.h"

namespace bmr {
namespace {

using namespace test;

// Installation directories as players give them on Windows: drive letters, backslashes,
// relative values made absolute against the start directory once.
TEST(WindowsSettings, InstallationDirectoryIsMadeAbsoluteOnItsDrive) {
    for (const auto& c : INSTALLATION_DIRECTORY_CASES) {
        const auto* column = columnHere(c);
        if (column == nullptr) {
            continue;
        }
        SCOPED_TRACE(c.name);
        Environment env = environmentOf(c);
        env.processorArchitecture = "AMD64";
        const Settings s = Settings::make(Endpoints{}, env);
        EXPECT_EQ(s.PatcherBaseDir, column->expectedBase);
        EXPECT_EQ(pathFromUtf8(s.UsernameStore).lexically_normal(),
                  pathFromUtf8(std::string(column->expectedBase) + "\\.users").lexically_normal());
    }
}

}  // namespace
}  // namespace bmr
