/*
 * Checks how Settings::make turns a set of endpoints and an Environment into the launcher's
 * addresses and directories, how the platform name is chosen, and how Localizer's texts are looked
 * up and filled. The settings tests share one set of endpoints and vary the Environment, so a
 * changed result comes from the environment alone. The installation directory cases come from a
 * table, and the marker test writes a file between two calls, so its order of steps matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/InstallationDirectoryCases.h"
#include "common/Localizer.h"
#include "common/Settings.h"
#include "support/TestCA.h"

namespace bmr {
namespace {

Endpoints endpoints() {
    return Endpoints{"https://www.b.test", "account.b.test", 443, "https://content.b.test", "https://dl.b.test",
                     "https://status.b.test", ""};
}

TEST(Settings, NamedValues) {
    // Neither patcherBase nor startDirectory is set here, which is why the directories expected
    // below rest on the process's current directory.
    Environment env;
    env.systemName = "linux";
    const Settings s = Settings::make(endpoints(), env);
    EXPECT_EQ(s.Version, "1.5.6");
    EXPECT_EQ(s.UserAgent, "GlimLauncher/1.5.6 (linux)");
    EXPECT_EQ(s.DefaultAppcast, "https://dl.b.test/launcher/windows/appcast.xml");
    EXPECT_EQ(s.JSONLauncherDict.at("linux"), "https://dl.b.test/launcher/linux/bmr_launcher.json");
    EXPECT_EQ(s.JSONLauncherDict.at("darwin"), "https://dl.b.test/launcher/mac/bmr_launcher.json");
    EXPECT_EQ(s.JSONLauncherDict.at("win32"), s.DefaultJSONLauncherInfo);
    EXPECT_EQ(s.DefaultDownloadLocation, "https://www.b.test/");
    EXPECT_EQ(s.SSLConnection, std::make_pair(std::string("account.b.test"), 443));
    EXPECT_EQ(s.LoginPostLocation, "/api/login?format=json");
    EXPECT_EQ(s.PatcherBaseDir, std::filesystem::current_path().string());
    EXPECT_EQ(s.ResourcesBaseDir, "");
    EXPECT_EQ(s.UsernameStore, (std::filesystem::current_path() / ".users").string());
}

TEST(Settings, InstallationDirectoryRules) {
    for (const auto& c : test::INSTALLATION_DIRECTORY_CASES) {
        const auto* column = test::columnHere(c);
        // The forwardSlashes row has no Linux counterpart. It must be skipped before expectedBase
        // is read, as a std::string cannot be built from nullptr.
        if (column == nullptr) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const Settings s = Settings::make(endpoints(), test::environmentOf(c));
        EXPECT_EQ(s.PatcherBaseDir, column->expectedBase);
        // For "games/bmr" started in /home/p/launcher, the store is expected at
        // /home/p/launcher/games/bmr/.users.
        EXPECT_EQ(s.UsernameStore, std::string(column->expectedBase) + "/.users");
    }
}

TEST(Settings, ResourcePath) {
    Environment env;
    env.systemName = "linux";
    EXPECT_EQ(resource_path(Settings::make(endpoints(), env), "resources/Background.png"), "resources/Background.png");
    env.resourcesBase = "/srv/res";
    EXPECT_EQ(resource_path(Settings::make(endpoints(), env), "resources/Background.png"),
              "/srv/res/resources/Background.png");
    // A relative base is resolved against the start directory, so "art" becomes
    // /home/p/launcher/art.
    env.resourcesBase = "art";
    env.startDirectory = "/home/p/launcher";
    EXPECT_EQ(resource_path(Settings::make(endpoints(), env), "resources/Background.png"),
              "/home/p/launcher/art/resources/Background.png");
    // resourcesBase is still "art" here: for resources, a packaged launcher's own directory wins
    // over the environment, the reverse of the rule for the installation directory.
    env.packaged = true;
    env.executableDir = "/opt/b";
    EXPECT_EQ(resource_path(Settings::make(endpoints(), env), "resources/x.png"), "/opt/b/resources/x.png");
}

// The third argument turns win64 into win32 on a 64-bit Windows; on darwin and linux the system
// name comes back unchanged.
TEST(Platform, IdentifierRule) {
    EXPECT_EQ(platformIdentifier("win32", "AMD64", false), "win64");
    EXPECT_EQ(platformIdentifier("win32", "ARM64", false), "win64");
    EXPECT_EQ(platformIdentifier("win32", "AMD64", true), "win32");
    EXPECT_EQ(platformIdentifier("win32", "x86", false), "win32");
    EXPECT_EQ(platformIdentifier("darwin", "ARM64", false), "darwin");
    EXPECT_EQ(platformIdentifier("linux", "", false), "linux");
}

TEST(Platform, MarkerIsLookedForAtEveryCallButUserAgentKeepsItsValue) {
    test::TempDir dir;
    Environment env;
    env.systemName = "win32";
    env.processorArchitecture = "AMD64";
    env.patcherBase = dir.path();
    const Settings s = Settings::make(endpoints(), env);
    EXPECT_EQ(getPlatform(s), "win64");
    // The temporary stream closes at the end of this statement, so the marker is on disk before
    // getPlatform looks again. UserAgent was built by make() before that and keeps win64.
    std::ofstream(dir.file(".use_32bit")).put('\n');
    EXPECT_EQ(getPlatform(s), "win32");
    EXPECT_EQ(s.UserAgent, "GlimLauncher/1.5.6 (win64)");
}

TEST(Localizer, FillsPlaceholders) {
    const Localizer loc("https://status.b.test");
    EXPECT_EQ(formatNamed(loc["ERR_Non200Resp"], {{"response", "500"}}),
              "Non-OK (500) response received when authenticating.");
    EXPECT_EQ(format(loc["GUI_Queue"], {Value(std::int64_t{12})}),
              "Inserting you into the Blimmerverse... (You'll be in-game in around 12s.)");
    // The first 46 characters are exactly the first sentence with -9 filled in; a game ended by
    // signal 9 reports that code.
    EXPECT_EQ(format(loc["GUI_CrashedQuestion"], {Value(std::int64_t{-9})}).substr(0, 46),
              "Looks like Blimmerton crashed (error code -9).");
    EXPECT_EQ(loc["GUI_UpdateCheckFailed"],
              "Uh oh! The update check failed. Check https://status.b.test for more information.");
    EXPECT_EQ(format(loc["LauncherUpdateAvailabile"], {Value(std::string("2.0")), Value(std::string("Notes"))}),
              "Hey, your Blimmerton Launcher needs an update!\n\nNew Version 2.0:\nNotes\n\n"
              "Click 'OK' below and we'll send you off to get the new version!");
    // An unknown key throws instead of giving an empty text, and so does a string given for %d
    // below.
    EXPECT_THROW(loc["ERR_NoSuchKey"], std::out_of_range);
    EXPECT_THROW(format("%d", {Value(std::string("x"))}), std::invalid_argument);
}

}  // namespace
}  // namespace bmr
