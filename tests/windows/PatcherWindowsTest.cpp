// The patch run on Windows, under Wine, against nginx on the Linux side: CNG's SHA-1, a
// non-ASCII installation through the run's own temporary directory, files in use moved aside,
// the only copy kept, and the headless command's verdict and UTF-16 arguments.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "PatchCommand.h"
#include "common/Channel.h"
#include "common/PathText.h"
#include "common/Settings.h"
#include "patcher/FileOps.h"
#include "patcher/ManifestNameCases.h"
#include "patcher/PatchRules.h"
#include "patcher/Patcher.h"
#include "patcher/PatcherErrors.h"
#include "patcher/Sha1.h"
#include "platform/SystemInfo.h"
#include "platform/TreeRemoval.h"

#include "WindowsTestSupport.h"

namespace bmr {
namespace {

using namespace test;

TEST(WindowsSha1, CngGivesTheKnownDigests) {
    const std::pair<std::string, const char*> rows[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    InstallDir dir;
    for (const auto& [data, digest] : rows) {
        EXPECT_EQ(sha1Hex(data), digest);
        writeFile(dir.path() / pathFromUtf8("\xc3\xb6.bin"), data);
        EXPECT_EQ(sha1OfFile(dir.path() / pathFromUtf8("\xc3\xb6.bin")), digest);
    }
}

// The rows the Linux test checks for both systems, through the rules a run on this system
// applies: the launcher's own names folded by the Windows runtime too.
TEST(WindowsManifestNames, TheRunHereAppliesTheWindowsRules) {
    const NameRules rules = nameRulesFor(platform::systemName());
    for (const auto& r : MANIFEST_NAME_CASES) {
        EXPECT_EQ(isSafeManifestName(r.name, rules), r.*MANIFEST_NAME_COLUMN) << r.name;
    }
}

// A patch run against nginx into a non-ASCII installation directory.
class WindowsPatchRun : public ::testing::Test {
protected:
    struct Patch {
        std::string from;  // the installed content it applies to
        std::string bsdiff;
    };

    // tampered: what the mirror serves instead of a file's content, by name.
    void serve(const std::vector<std::pair<std::string, std::string>>& files,
               const std::optional<Patch>& patch = std::nullopt,
               const std::map<std::string, std::string>& tampered = {}) {
        const fs::path root = pathFromUtf8(required("BMR_WIN_ROOT"));
        const std::string prefix = "run-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial_);
        nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
        for (const auto& [name, content] : files) {
            const auto served = tampered.find(name);
            writeFile(root / pathFromUtf8(prefix + "/m/" + name + ".bz2"),
                      bzip2Compressed(served == tampered.end() ? content : served->second));
            nlohmann::ordered_json patches = nlohmann::ordered_json::object();
            if (patch) {
                writeFile(root / pathFromUtf8(prefix + "/m/" + name + ".patch.bz2"), bzip2Compressed(patch->bsdiff));
                patches[sha1Hex(patch->from)] = {
                    {"filename", name + ".patch.bz2"}, {"patchHash", sha1Hex(patch->bsdiff)}, {"compPatchHash", "c"}};
            }
            manifest[name] = {{"only", {"win64"}},
                              {"hash", sha1Hex(content)},
                              {"dl", name + ".bz2"},
                              {"compHash", "c"},
                              {"patches", patches}};
        }
        const std::string base = required("BMR_WIN_MIRROR") + "/" + prefix;
        writeFile(root / pathFromUtf8(prefix + "/api/mirrors"), nlohmann::ordered_json({base + "/m/"}).dump());
        writeFile(root / pathFromUtf8(prefix + "/content/patchmanifest.txt"), manifest.dump());
        settings_ = windowsSettings(install_.utf8(), base);
    }

    std::unique_ptr<Patcher> build() {
        PatcherEnvironment env;
        env.console = &console_;
        env.threads = 2;
        env.hashFile = [this](const fs::path& p) {
            ++hashed_;
            return sha1OfFile(p);
        };
        env.wallClock = wallClock_;
        return std::make_unique<Patcher>(queue_, settings_, env);
    }

    fs::path temp() const { return install_.path() / ".temp"; }

    std::vector<std::string> tempEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temp())) {
            names.push_back(utf8Of(entry.path().filename()));
        }
        return names;
    }

    InstallDir install_;
    Settings settings_;
    MessageQueue queue_;
    std::ostringstream console_;
    std::atomic<int> hashed_{0};
    std::function<std::int64_t()> wallClock_;  // empty: the system's
    static inline int serial_ = 0;
};

TEST_F(WindowsPatchRun, BringsANonAsciiInstallationUpToDateThroughItsOwnTemp) {
    const std::string accented = "d\xc3\xa9j\xc3\xa0/\xe2\x9c\x93.bin";  // "déjà/✓.bin"
    serve({{"game.bin", "new game"}, {accented, "new data"}, {"current.bin", "same"}});
    writeFile(install_.path() / "current.bin", "same");
    // Left by an earlier run whose clean-up could not finish.
    writeFile(temp() / "bmr-leftover", "garbage");
    // Digests recorded as at a start ten minutes later: one recorded within a tick of its
    // file's last change (these were all just written) would be hashed again next time.
    wallClock_ = [] {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::seconds>(now).count() + 600;
    };

    auto patcher = build();
    EXPECT_FALSE(fs::exists(temp())) << "the left-overs are cleared; the run makes its own when it writes";
    patcher->run();
    EXPECT_EQ(patcher->filesDone(), 3U) << console_.str();
    EXPECT_EQ(readFile(install_.path() / "game.bin"), "new game");
    EXPECT_EQ(readFile(install_.path() / pathFromUtf8(accented)), "new data");
    EXPECT_EQ(readFile(install_.path() / "current.bin"), "same");
    patcher->deleteRun();
    EXPECT_FALSE(fs::exists(temp()));

    // The next run trusts the digests it recorded: the files' identities on this volume
    // are stable, so no content is read again.
    patcher.reset();
    hashed_ = 0;
    auto again = build();
    again->run();
    EXPECT_EQ(again->filesDone(), 3U) << console_.str();
    EXPECT_EQ(hashed_, 0) << console_.str();
    again->deleteRun();
}

TEST_F(WindowsPatchRun, AFileInUseIsMovedAsideAndReplaced) {
    serve({{"engine.dll", "new engine"}});
    writeFile(install_.path() / "engine.dll", "old engine");
    // Held the way the loader holds a running program's files: shared for reading and
    // deleting (renaming), so it can be moved, but not replaced in place.
    Held held(install_.path() / "engine.dll", FILE_SHARE_READ | FILE_SHARE_DELETE);

    auto patcher = build();
    patcher->run();
    EXPECT_EQ(patcher->filesDone(), 1U) << console_.str();
    EXPECT_EQ(readFile(install_.path() / "engine.dll"), "new engine");
    EXPECT_EQ(held.read(), "old engine") << "the holder keeps its file";
    const auto aside = tempEntries();
    ASSERT_EQ(aside.size(), 1U);
    EXPECT_EQ(aside[0].rfind("bmr-old-", 0), 0U) << aside[0];
    EXPECT_NE(aside[0].find("engine.dll"), std::string::npos) << aside[0];
    held.release();
    patcher->deleteRun();
    EXPECT_FALSE(fs::exists(temp()));
}

TEST_F(WindowsPatchRun, APatchedFileInUseIsMovedAsideToo) {
    const fs::path fixtures = pathFromUtf8(required("BMR_WIN_PATCH_DIR"));
    const std::string oldContent = readFile(fixtures / "old.bin");
    const std::string newContent = readFile(fixtures / "new.bin");
    serve({{"engine.dll", newContent}}, Patch{oldContent, readFile(fixtures / "patch.bsdiff")});
    writeFile(install_.path() / "engine.dll", oldContent);
    Held held(install_.path() / "engine.dll", FILE_SHARE_READ | FILE_SHARE_DELETE);

    auto patcher = build();
    patcher->run();
    EXPECT_EQ(patcher->filesDone(), 1U) << console_.str();
    EXPECT_NE(console_.str().find("engine.dll: Patched file."), std::string::npos) << console_.str();
    EXPECT_EQ(sha1Hex(readFile(install_.path() / "engine.dll")), sha1Hex(newContent));
    EXPECT_EQ(held.read(), oldContent.substr(0, 256)) << "the holder keeps its file";
    const auto aside = tempEntries();
    ASSERT_EQ(aside.size(), 1U);
    EXPECT_EQ(aside[0].rfind("bmr-old-", 0), 0U) << aside[0];
    held.release();
    patcher->deleteRun();
}

TEST_F(WindowsPatchRun, AFileHeldWithoutDeleteSharingFailsAndStaysIntact) {
    serve({{"locked.bin", "new"}});
    writeFile(install_.path() / "locked.bin", "old");
    // Neither replacing nor renaming is possible then; the update fails and the file is whole.
    Held held(install_.path() / "locked.bin", FILE_SHARE_READ);
    auto patcher = build();
    patcher->run();
    EXPECT_EQ(patcher->filesDone(), 0U) << console_.str();
    held.release();
    EXPECT_EQ(readFile(install_.path() / "locked.bin"), "old");
    patcher->deleteRun();
}

// A directory where the manifest has a file: replacing it fails with the reason Linux gives,
// and it is never moved aside into the temporary directory, whose clean-up would take it
// and everything in it.
TEST_F(WindowsPatchRun, ADirectoryWhereAFileBelongsStaysWithItsContent) {
    serve({{"game.bin", "new game"}});
    writeFile(install_.path() / "game.bin/save.dat", "the player's");
    auto patcher = build();
    patcher->run();
    EXPECT_EQ(patcher->filesDone(), 0U) << console_.str();
    EXPECT_NE(console_.str().find("game.bin: update failed: cannot move "), std::string::npos) << console_.str();
    EXPECT_NE(console_.str().find("game.bin: Is a directory"), std::string::npos) << console_.str();
    patcher->deleteRun();
    EXPECT_EQ(readFile(install_.path() / "game.bin/save.dat"), "the player's");
}

// An installed file in use is moved aside, and then neither can the new file take its
// place nor the old one go back: something took the name meanwhile (the seam puts a
// directory there). The old content is the only copy then: it leaves the temporary
// directory, which the run's clean-up empties, for ".kept", and the next run puts it back.
TEST_F(WindowsPatchRun, AFileThatCanGoNeitherForwardNorBackIsKeptForTheNextRun) {
    serve({{"engine.dll", "old engine"}});
    const fs::path target = install_.path() / "engine.dll";
    writeFile(target, "old engine");
    fs::create_directories(temp());
    TempFile fresh(temp());
    fresh.write("new engine");
    fresh.syncAndClose();
    platform::ReplaceOptions options;
    options.asideDirectory = temp();
    options.keepPath = install_.path() / ".kept/engine.dll";
    options.afterMoveAside = [&] { fs::create_directory(target); };
    {
        Held held(target, FILE_SHARE_READ | FILE_SHARE_DELETE);
        try {
            platform::replaceWith(fresh.path(), target, options);
            ADD_FAILURE() << "the new file took a directory's place";
        } catch (const FileError& e) {
            EXPECT_NE(std::string(e.what()).find("nor put the installed file back"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("it is kept as "), std::string::npos) << e.what();
        }
    }
    // Whatever took the name goes; the run's clean-up empties the temporary directory.
    fs::remove(target);
    platform::removeTree(temp());
    EXPECT_EQ(readFile(install_.path() / ".kept/engine.dll"), "old engine");

    auto patcher = build();
    patcher->run();
    EXPECT_EQ(patcher->filesDone(), 1U) << console_.str();
    EXPECT_NE(console_.str().find("engine.dll: Put back the copy an earlier run kept."), std::string::npos)
        << console_.str();
    EXPECT_NE(console_.str().find("engine.dll: File is up to date."), std::string::npos) << console_.str();
    EXPECT_EQ(readFile(target), "old engine");
    EXPECT_FALSE(fs::exists(install_.path() / ".kept"));
    patcher->deleteRun();
}

// The headless command's verdict on Windows: the same run, the exit status and the names
// it gives for files left behind.
TEST_F(WindowsPatchRun, PatchCommandExitsZeroWhenAllIsCurrentAndOneNamingWhatIsNot) {
    serve({{"game.bin", "new game"}, {"current.bin", "same"}});
    writeFile(install_.path() / "current.bin", "same");
    std::ostringstream out, err;
    EXPECT_EQ(patchcmd::runPatchCommand(settings_, {}, {out, err, false}), patchcmd::EXIT_ALL_CURRENT)
        << out.str() << err.str();
    EXPECT_NE(out.str().find("All 2 files are up to date."), std::string::npos) << out.str();
    EXPECT_EQ(readFile(install_.path() / "game.bin"), "new game");

    serve({{"game.bin", "newer game"}, {"bad.bin", "good content"}}, std::nullopt, {{"bad.bin", "tampered"}});
    std::ostringstream out2, err2;
    EXPECT_EQ(patchcmd::runPatchCommand(settings_, {}, {out2, err2, false}), patchcmd::EXIT_FILES_NOT_CURRENT)
        << out2.str() << err2.str();
    EXPECT_NE(err2.str().find("not brought up to date: bad.bin\n"), std::string::npos) << err2.str();
    EXPECT_EQ(err2.str().find("game.bin"), std::string::npos) << err2.str();
    EXPECT_EQ(readFile(install_.path() / "game.bin"), "newer game");
    EXPECT_EQ(readFile(install_.path() / "bad.bin"), "(missing)") << "nothing unverified is installed";
}

// blimmerton-patch.exe takes its arguments from the UTF-16 command line: names the narrow
// code page cannot hold arrive whole, and no failure ends it other than with its own
// exit statuses. Its compiled-in mirrors cannot be reached from here, so a run ends with 2.
TEST(WindowsPatchCommand, ReadsItsArgumentsAsUtf16) {
    const fs::path program = pathFromUtf8(required("BMR_WIN_PATCH_EXE"));
    const InstallDir parent;
    const std::string omega = "\xce\xa9";
    const std::wstring base = (parent.path() / pathFromUtf8(std::string(kInstallName) + " " + omega)).wstring();
    struct Case {
        const char* name;
        std::wstring arguments;
        DWORD exitCode;
        std::string said;
    };
    const Case cases[] = {
        {"base", L"--base \"" + base + L"\"", 2, "the patch run could not be built"},
        {"baseJoined", L"\"--base=" + base + L"\"", 2, "the patch run could not be built"},
        {"unknownArgument", L"--bl\u00f6mm\u03a9", 2, "unknown argument: --bl\xc3\xb6mm" + omega},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runProgram(program, c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("terminate called"), std::string::npos) << run.output;
    }
}

TEST(WindowsFileOps, MoveAsideKeepsTheTargetWholeWhenItCannotBeMoved) {
    InstallDir dir;
    fs::create_directories(dir.path() / ".temp");
    writeFile(dir.path() / "a.bin", "old");
    TempFile fresh(dir.path() / ".temp");
    fresh.write("new");
    fresh.syncAndClose();
    {
        Held held(dir.path() / "a.bin", FILE_SHARE_READ);
        EXPECT_THROW(installAtomically(fresh.path(), dir.path() / "a.bin"), FileError);
    }
    EXPECT_EQ(readFile(dir.path() / "a.bin"), "old");
    installAtomically(fresh.path(), dir.path() / "a.bin");
    fresh.release();
    EXPECT_EQ(readFile(dir.path() / "a.bin"), "new");
}

// The decoded bytes a run kept lie under a name of their own: the next run opens that file
// again, cuts it to what its record vouches for and writes on from there, and a file shorter
// than that, or one that is there when a new copy starts, is refused untouched.
TEST(WindowsFileOps, KeptDataIsCutAndContinuedThenPutInPlace) {
    InstallDir dir;
    fs::create_directories(dir.path() / ".temp");
    const fs::path kept = dir.path() / ".temp" / "0123.part";
    writeFile(kept, "abcdefXYZ");
    EXPECT_THROW(TempFile(kept, std::nullopt), FileError);
    EXPECT_THROW(TempFile(kept, 10), FileError);
    EXPECT_EQ(readFile(kept), "abcdefXYZ");
    {
        TempFile continued(kept, 6);
        continued.write("ghi");
        continued.commit(dir.path() / "game.bin");
    }
    EXPECT_EQ(readFile(dir.path() / "game.bin"), "abcdefghi");
    EXPECT_FALSE(fs::exists(kept));
    {
        TempFile fresh(kept, std::nullopt);
        fresh.write("new");
        fresh.sync();
        fresh.release();
    }
    EXPECT_EQ(readFile(kept), "new");
}

}  // namespace
}  // namespace bmr
