#include "GameFiles.h"

#include <gtest/gtest.h>

#include <fstream>

#include "patcher/DigestCache.h"
#include "support/TempDir.h"

namespace bmr {
namespace {
namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void recordNames(const fs::path& installation, const std::vector<std::string>& names) {
    DigestCache::Entries entries;
    for (const auto& name : names) {
        entries[name] = DigestCache::Entry{{}, std::string(40, 'a'), 0};
    }
    std::ofstream(installation / DigestCache::FILE_NAME, std::ios::binary) << encodeDigests(entries);
}

std::vector<std::string> everything(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        names.push_back(entry.path().lexically_relative(root).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The player later keeps other things in the folder the game went into: uninstalling
// takes the game's files and the launcher's own, and leaves the rest where it was.
TEST(UninstallGameFiles, RemovesWhatTheLauncherInstalledAndNothingElse) {
    test::TempDir games;
    const fs::path dir = games.path() / "Games";
    for (const char* name : {"BMREngine64.exe", "data/maps/level1.bin", "data/core.bmr", "data/saves/keep.sav",
                             "OtherGame/saves/slot1.sav", "notes.txt", ".users", ".users.lock", ".patch.lock",
                             "crash.txt", ".temp/bmr-1", ".temp/d/bmr-2"}) {
        write(dir / name);
    }
    test::TempDir outside;
    write(outside.path() / "victim.txt");
    fs::create_directory_symlink(outside.path(), dir / "linked");
    recordNames(
        dir, {"BMREngine64.exe", "data/maps/level1.bin", "data/core.bmr",
              "missing/gone.bin",  // recorded, since deleted by the player
              "notes.txt/..",      // no name the launcher installs
              "../outside.txt", "OtherGame/../notes.txt", "linked/victim.txt"});  // through a link: could lead anywhere

    const auto plan = uninstall::planRemoval(dir, NameRules::Posix);
    std::vector<std::string> reported;
    EXPECT_TRUE(uninstall::remove(dir, plan, [&](const std::string& name) { reported.push_back(name); }));

    EXPECT_EQ(everything(dir),
              (std::vector<std::string>{"OtherGame", "OtherGame/saves", "OtherGame/saves/slot1.sav", "data",
                                        "data/saves", "data/saves/keep.sav", "linked", "notes.txt"}));
    EXPECT_TRUE(fs::exists(outside.path() / "victim.txt"));
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported,
              (std::vector<std::string>{".digests", ".patch.lock", ".temp", ".users", ".users.lock", "BMREngine64.exe",
                                        "crash.txt", "data/core.bmr", "data/maps/level1.bin"}));
}

// A folder where a file was recorded is the player's now; a link where one was is removed
// itself, never what it leads to.
TEST(UninstallGameFiles, NeverEntersWhatReplacedARecordedFile) {
    test::TempDir tmp;
    const fs::path dir = tmp.path() / "install";
    write(dir / "game.bin/mine.txt");
    test::TempDir outside;
    write(outside.path() / "target.bin");
    fs::create_directories(dir);
    fs::create_symlink(outside.path() / "target.bin", dir / "linked.bin");
    recordNames(dir, {"game.bin", "linked.bin"});

    const auto plan = uninstall::planRemoval(dir, NameRules::Posix);
    EXPECT_TRUE(uninstall::remove(dir, plan, [](const std::string&) {}));
    EXPECT_EQ(everything(dir), (std::vector<std::string>{"game.bin", "game.bin/mine.txt"}));
    EXPECT_TRUE(fs::exists(outside.path() / "target.bin"));
}

// Without a cache the launcher never installed anything it could name: only its own files go.
TEST(UninstallGameFiles, ADamagedCacheNamesNothing) {
    test::TempDir tmp;
    write(tmp.path() / "game.bin");
    write(tmp.path() / DigestCache::FILE_NAME, "blimmerton-digests 2 0000\n{\"game.bin\":[]}");
    const auto plan = uninstall::planRemoval(tmp.path(), NameRules::Posix);
    EXPECT_EQ(plan.files, (std::vector<std::string>{".digests"}));
}

}  // namespace
}  // namespace bmr
