// The patcher's pure rules: progress figures, the temporary-directory rule, manifest
// names.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>

#include "ManifestNameCases.h"
#include "common/OutsideJson.h"
#include "patcher/DiskReserve.h"
#include "patcher/FileOps.h"
#include "patcher/PatchRules.h"
#include "patcher/PatcherErrors.h"
#include "patcher/Progress.h"
#include "support/Child.h"
#include "support/TempDir.h"

namespace bmr {
namespace {

TEST(Progress, PercentageDividesFirstAndRoundsHalvesToEven) {
    struct Row {
        std::int64_t downloaded, total;
        std::size_t done, files;
        std::int64_t expected;
    };
    const Row rows[] = {
        {1, 8, 0, 1, 12},   // 12.5 -> 12
        {3, 8, 0, 1, 38},   // 37.5 -> 38
        {23, 40, 0, 1, 57}, // 57.49999999999999
        {0, 8, 0, 1, 0},
        {12, 8, 1, 1, 150}, // not clamped: retries count twice
        {0, 0, 1, 8, 12},   // no announced size: files done instead
        {0, 0, 3, 8, 38},
        {0, 0, 0, 0, 100},  // nothing to do
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.downloaded) + "/" + std::to_string(r.total));
        EXPECT_EQ(progressPercentage(r.downloaded, r.total, r.done, r.files), r.expected);
    }
}

TEST(Progress, SpeedHasOneDecimalFromTheExactBinaryValue) {
    const std::pair<double, const char*> rows[] = {
        {0.0, "0.0"}, {0.25, "0.2"}, {0.75, "0.8"}, {0.35, "0.3"} /* 0.34999... */, {0.05, "0.1"} /* 0.05000...03 */,
        {2.0, "2.0"}, {1234.56, "1234.6"},
    };
    for (const auto& [value, expected] : rows) {
        EXPECT_EQ(oneDecimal(value), expected) << value;
    }
    EXPECT_EQ(progressText(3, 8, 12.0 + 4.0), "Updated 3 / 8 (2.0 MiB/s)");
}

// The line beside the bar: the same bytes as the bar, the time left from the speed the
// status shows (speedSum / 8 MiB/s).
TEST(Progress, SizeLineBesideTheBar) {
    constexpr std::int64_t MiB = 1024 * 1024;
    const std::string dash = " \u2014 ";
    struct Row {
        std::int64_t done, total;
        double speedSum;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {MiB * 124 / 10, MiB * 80, 8.0 * 0.9, "12.4 of 80.0 MiB" + dash + "about 1 min left"},
        {0, MiB * 80, 0.0, "0.0 of 80.0 MiB"},  // no speed yet: no guess
        {MiB * 79, MiB * 80, 8.0, "79.0 of 80.0 MiB" + dash + "less than 1 min left"},
        {MiB * 80, MiB * 80, 8.0, "80.0 of 80.0 MiB"},
        {MiB * 90, MiB * 80, 8.0, "80.0 of 80.0 MiB"},  // a file larger than announced
        {0, MiB * 1024 * 10, 8.0 * 0.5, "0.0 of 10240.0 MiB" + dash + "about 6 h left"},
        {0, MiB * 300, 8.0 * 1.0, "0.0 of 300.0 MiB" + dash + "about 5 min left"},
        {0, 0, 8.0, ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(progressSizeText(r.done, r.total, r.speedSum), r.expected) << r.done << " of " << r.total;
    }
    EXPECT_EQ(timeLeftText(59.9), "less than 1 min");
    EXPECT_EQ(timeLeftText(60.0 * 119), "about 119 min");
    EXPECT_EQ(timeLeftText(60.0 * 170), "about 3 h");
}

// The window's toolkit adopts the desktop's locale for the whole process; a German one
// writes decimal commas through printf. Run in a child so this process keeps "C".
TEST(Progress, NumbersIgnoreTheDesktopLocale) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // The child's few bytes fit the pipe's buffer: it ends before the parent reads.
    const int status = test::exitStatusInChild([&] {
        close(pipeFds[0]);
        std::string out;
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
            out = "de_DE.UTF-8 is not available; tools/setup.sh generates it";
        } else {
            std::locale::global(std::locale("de_DE.UTF-8"));
            char probe[16];
            std::snprintf(probe, sizeof probe, "%.1f", 0.5);
            out = std::string(probe) + "|" + progressText(1, 3, 0.0) + "|" + progressText(3, 8, 12.0 + 4.0) + "|" +
                  oneDecimal(1234.56) + "|" + parseOutsideJson("[12.7]").at(0).dump();
        }
        const auto written = write(pipeFds[1], out.data(), out.size());
        return written == static_cast<ssize_t>(out.size()) ? 0 : 1;
    });
    close(pipeFds[1]);
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        got.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    ASSERT_EQ(status, 0);
    // The probe shows the locale took effect in the child.
    EXPECT_EQ(got, "0,5|Updated 1 / 3 (0.0 MiB/s)|Updated 3 / 8 (2.0 MiB/s)|1234.6|12.7");
}

TEST(Progress, SizesOfEighteenDigitsDoNotWrapTheTotal) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t huge = 999999999999999999;  // the most a Content-Length may have
    std::int64_t total = 0;
    for (int i = 0; i < 12; ++i) {
        total = saturatingAdd(total, huge);
    }
    EXPECT_EQ(total, max);
    EXPECT_EQ(saturatingAdd(2, 3), 5);
    EXPECT_EQ(saturatingAdd(max, 0), max);
    // Every file current with such sizes: the bar is full, not negative.
    EXPECT_EQ(progressPercentage(total, total, 12, 12), 100);
}

TEST(TempdirRule, InsideTheInstallationOnEverySystem) {
    const std::pair<const char*, const char*> rows[] = {
        {"D:\\Games\\Blimmerton", "D:\\Games\\Blimmerton/.temp"},
        {"C:/Games/", "C:/Games/.temp"},
        {"/opt/games", "/opt/games/.temp"},
        {"/home/p/Blimmert\xC3\xB6n/", "/home/p/Blimmert\xC3\xB6n/.temp"},
    };
    for (const auto& [base, expected] : rows) {
        EXPECT_EQ(patcherTempdir(base), expected) << base;
    }
}

TEST(DiskReserve, AFixedMarginWhateverTheVolumesSize) {
    constexpr std::uint64_t MB = 1000 * 1000, GB = 1000 * MB, TB = 1000 * GB, MiB = 1 << 20;
    struct Row {
        std::uint64_t total, free, write;
        bool allowed;
    };
    const Row rows[] = {
        {2 * TB, 15 * GB, 10 * MB, true},  // a share of the volume would have asked for 20 GB
        {2 * TB, 200 * MiB, 10 * MB, false},
        {1024 * MiB, 300 * MiB, 10 * MiB, true},
        {1024 * MiB, 260 * MiB, 10 * MiB, false},
        {20 * GB, DISK_RESERVE + 10 * MiB, 10 * MiB, true},
        {20 * GB, DISK_RESERVE + 10 * MiB, 10 * MiB + 1, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.total) + " " + std::to_string(r.free) + " " + std::to_string(r.write));
        const auto query = [&r] { return VolumeSpace{r.free, r.total}; };
        DiskReserve before(query), during(query);
        if (r.allowed) {
            EXPECT_NO_THROW(before.requireRoomFor(r.write, "its size"));
            EXPECT_NO_THROW(during.beforeWrite(r.write));
        } else {
            EXPECT_THROW(before.requireRoomFor(r.write, "its size"), DiskFullError);
            EXPECT_THROW(during.beforeWrite(r.write), DiskFullError);
        }
    }
    try {
        DiskReserve([] { return VolumeSpace{DISK_RESERVE + 3 * MiB, 2 * TB}; }).requireRoomFor(15 * GB, "its size");
        ADD_FAILURE() << "no error";
    } catch (const DiskFullError& e) {
        EXPECT_STREQ(e.what(),
                     "the disk is full: this needs at least 14.0 GiB (its size), but the installation's volume has "
                     "only 3.0 MiB free above the 256.0 MiB the launcher leaves free");
    }
}

TEST(ManifestNames, StayInsideTheInstallationAndOffTheLaunchersOwnFiles) {
    for (const auto& r : test::MANIFEST_NAME_CASES) {
        EXPECT_EQ(isSafeManifestName(r.name, NameRules::Posix), r.posix) << r.name;
        EXPECT_EQ(isSafeManifestName(r.name, NameRules::Windows), r.windows) << r.name;
    }
    EXPECT_EQ(nameRulesFor("win32"), NameRules::Windows);
    EXPECT_EQ(nameRulesFor("darwin"), NameRules::Posix);
    EXPECT_EQ(nameRulesFor("linux"), NameRules::Posix);
}

// Where the launcher shares its folder with the game, the game may not replace what the
// packaging put there, nor add to the folders it made.
TEST(ManifestNames, StayOffWhatThePackagingDeployed) {
    const std::string_view deployed[] = {"Qt5Core.dll", "qt.conf", "uninstall.exe", "resources/Background.png",
                                         "platforms/qwindows.dll", "VERSION.dll"};
    struct Row {
        std::string_view name;
        bool accepted;
    };
    const Row rows[] = {
        {"Qt5Core.dll", false},
        {"qt5core.DLL", false},
        {"QT.CONF", false},
        {"uninstall.exe", false},
        {"version.dll", false},
        {"resources/Background.png", false},
        {"Resources/background.PNG", false},
        {"resources/new.png", false},   // a folder the packaging made is the launcher's
        {"resources", false},           // and so is its name
        {"platforms/qminimal.dll", false},
        {"PLATFORMS/x/y.dll", false},
        {"Qt5Core.dll.bak", true},
        {"data/Qt5Core.dll", true},     // only the top of the installation is shared
        {"data/resources/x.png", true},
        {"resourcesx/a.png", true},
        {"game.bin", true},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(isSafeManifestName(r.name, NameRules::Windows, deployed), r.accepted) << r.name;
        EXPECT_EQ(isSafeManifestName(r.name, NameRules::Posix, deployed), r.accepted) << r.name;
    }
}

// Only a part that is exactly the rest of the same body lets a download continue.
TEST(ContentRange, ContinuesOnlyWithExactlyTheRest) {
    struct Row {
        std::optional<std::string> header;
        std::uint64_t offset;
        bool continues;
    };
    const Row rows[] = {
        {"bytes 100-999/1000", 100, true},
        {"bytes 99-999/1000", 100, false},           // another start
        {"bytes 100-1999/2000", 100, false},         // another total
        {"bytes 100-500/1000", 100, false},          // stops short of the end
        {"bytes 100-999/*", 100, false},             // total unknown
        {"bytes 100-999/1000 ", 100, false},
        {"bytes +100-999/1000", 100, false},
        {"bytes 100-999/1000/1000", 100, false},
        {"items 100-999/1000", 100, false},
        {"bytes 1000-999/1000", 1000, false},        // nothing left to continue
        {"bytes 0-999/1000", 0, true},
        {"bytes 100-99999999999999999999/1000", 100, false},
        {"", 100, false},
        {std::nullopt, 100, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.header.value_or("(none)"));
        EXPECT_EQ(continuesFrom(r.header, r.offset, 1000), r.continues);
    }
}

TEST(Tempdir, ExistingDirectoryIsReusedAsItIs) {
    namespace fs = std::filesystem;
    const test::TempDir scratch;
    const fs::path& base = scratch.path();
    const fs::path dir = base / ".temp";
    prepareTempdir(dir);
    EXPECT_TRUE(fs::is_directory(dir));
    // What the run's construction kept there is what downloads continue.
    std::ofstream(dir / "kept.part") << "x";
    prepareTempdir(dir);
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(fs::exists(dir / "kept.part"));
    std::ofstream(base / "file") << "x";
    EXPECT_THROW(prepareTempdir(base / "file"), FileError);
    EXPECT_THROW(prepareTempdir(base / "missing/parent"), FileError);
}

TEST(Tempdir, SymbolicLinkIsReplacedNotFollowed) {
    namespace fs = std::filesystem;
    const test::TempDir scratch;
    const fs::path& base = scratch.path();
    fs::create_directories(base / "precious/sub");
    std::ofstream(base / "precious/save.dat") << "keep me";
    std::ofstream(base / "precious/sub/more.dat") << "and me";
    const fs::path dir = base / ".temp";
    fs::create_directory_symlink(base / "precious", dir);
    prepareTempdir(dir);
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir)));
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_TRUE(fs::exists(base / "precious/save.dat"));
    EXPECT_TRUE(fs::exists(base / "precious/sub/more.dat"));
    // A dangling link goes the same way.
    fs::remove(dir);
    fs::create_directory_symlink(base / "gone", dir);
    prepareTempdir(dir);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir)));
}

}  // namespace
}  // namespace bmr
