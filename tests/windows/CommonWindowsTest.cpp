// Settings on Windows: installation directories as players give them there.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/PathText.h"
#include "common/Settings.h"

#include "WindowsTestSupport.h"

namespace bmr {
namespace {

using namespace test;

// Installation directories as players give them on Windows: drive letters, backslashes,
// relative values made absolute against the start directory once.
TEST(WindowsSettings, InstallationDirectoryIsMadeAbsoluteOnItsDrive) {
    struct Case {
        const char* name;
        bool packaged;
        std::optional<std::string> patcherBase;
        std::string expectedBase;
    };
    const Case cases[] = {
        {"unpackagedDefault", false, std::nullopt, "C:\\Users\\p\\launcher"},
        {"packagedDefault", true, std::nullopt, "C:\\Program Files\\Blimmerton"},
        {"otherDrive", false, std::string("D:\\Games\\bmr\\"), "D:\\Games\\bmr"},
        {"forwardSlashes", false, std::string("D:/Games/bmr"), "D:\\Games\\bmr"},
        {"relative", false, std::string("games\\bmr"), "C:\\Users\\p\\launcher\\games\\bmr"},
        {"relativeWithDots", false, std::string(".\\..\\bmr"), "C:\\Users\\p\\bmr"},
        {"nonAscii", false, std::string("E:\\") + kInstallName, std::string("E:\\") + kInstallName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Environment env;
        env.systemName = "win32";
        env.processorArchitecture = "AMD64";
        env.packaged = c.packaged;
        env.executableDir = "C:\\Program Files\\Blimmerton";
        env.patcherBase = c.patcherBase;
        env.startDirectory = "C:\\Users\\p\\launcher";
        const Settings s = Settings::make(Endpoints{}, env);
        EXPECT_EQ(s.PatcherBaseDir, c.expectedBase);
        EXPECT_EQ(pathFromUtf8(s.UsernameStore).lexically_normal(),
                  pathFromUtf8(c.expectedBase + "\\.users").lexically_normal());
    }
}

}  // namespace
}  // namespace bmr
