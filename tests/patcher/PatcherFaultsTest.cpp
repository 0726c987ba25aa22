// Faults that must never leave a half-written game file: the process killed while
// files are put in place, a full disk, and a temporary directory on another volume.
// Each scenario runs in a child process (forked before any thread exists).

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>
#include <iostream>
#include <sstream>

#include "PatcherTestSupport.h"
#include "patcher/Patcher.h"
#include "patcher/PatcherErrors.h"

namespace bmr::test {
namespace {

std::string content(int i, char tag) {
    std::string s(static_cast<std::size_t>(200000 + i * 4096), tag);
    s += std::to_string(i);
    return s;
}

// Serves a manifest of count files: NEW content on the mirror, a patch for the OLD one
// for every other file; installs OLD.
void prepare(const fs::path& root, const fs::path& install, int count) {
    nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
    for (int i = 0; i < count; ++i) {
        const std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
        const std::string oldContent = content(i, 'o');
        const std::string newContent = content(i, 'n');
        writeFile(root / "m" / (name + ".bz2"), bzip2(newContent));
        nlohmann::ordered_json patches = nlohmann::ordered_json::object();
        if (i % 2 == 0) {
            const std::string patch = bsdiffPatch(oldContent, newContent);
            writeFile(root / "m" / (name + ".patch"), patch);
            TempDir scratch;
            writeFile(scratch.path() / "p.bz2", patch);
            runProgram({"bzip2", "-dc", (scratch.path() / "p.bz2").string()}, scratch.path() / "p");
            patches[sha1Hex(oldContent)] = {{"filename", name + ".patch"},
                                            {"patchHash", sha1Hex(readFile(scratch.path() / "p"))},
                                            {"compPatchHash", "x"}};
        }
        manifest[name] = {{"only", {"linux"}}, {"hash", sha1Hex(newContent)}, {"dl", name + ".bz2"},
                          {"compHash", "x"}, {"patches", patches}};
        writeFile(install / name, oldContent);
    }
    writeFile(root / "content/patchmanifest.txt", manifest.dump());
}

TEST(PatcherFaults, KilledMidRunLeavesEveryFileOldOrNew) {
    constexpr int count = 24;
    TempDir root;
    Nginx nginx(root.path());
    writeFile(root.path() / "api/mirrors", nlohmann::ordered_json({nginx.url() + "/m/"}).dump());
    for (int killAfter : {1, 6, 15}) {
        SCOPED_TRACE("killed after " + std::to_string(killAfter) + " completion lines");
        TempDir install, temp;
        prepare(root.path(), install.path(), count);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeFds[0]);
            __gnu_cxx::stdio_filebuf<char> buf(pipeFds[1], std::ios::out);
            std::ostream console(&buf);
            MessageQueue queue;
            PatcherEnvironment env;
            env.console = &console;
            env.threads = 4;
            env.systemTempDir = temp.path().string();
            // The run keeps a reference to its settings: they must outlive it.
            const Settings settings =
                loopbackSettings(loopbackEndpoints(nginx.url(), nginx.url(), nginx.url()), install.path());
            Patcher patcher(queue, settings, env);
            patcher.run();
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        FILE* lines = ::fdopen(pipeFds[0], "r");
        int done = 0;
        char line[4096];
        while (done < killAfter && std::fgets(line, sizeof line, lines) != nullptr) {
            const std::string l(line);
            done += (l.find("Downloaded fresh.") != std::string::npos || l.find("Patched file.") != std::string::npos)
                        ? 1
                        : 0;
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        std::fclose(lines);
        int fresh = 0;
        for (int i = 0; i < count; ++i) {
            const std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
            const std::string now = readFile(install.path() / name);
            const bool isNew = now == content(i, 'n');
            EXPECT_TRUE(isNew || now == content(i, 'o')) << name << " is neither old nor new";
            fresh += isNew ? 1 : 0;
        }
        EXPECT_GE(fresh, killAfter);
    }
}

// Runs body in a child with a private mount namespace and reports its failures.
int inPrivateMounts(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            ::_exit(77);
        }
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PatcherFaults, FullDiskAndOtherVolume) {
    TempDir root;
    Nginx nginx(root.path());
    writeFile(root.path() / "api/mirrors", nlohmann::ordered_json({nginx.url() + "/m/"}).dump());
    // Compresses to a few hundred bytes, but needs 4 MiB on disk.
    const std::string big(4 << 20, 'b');
    writeFile(root.path() / "m/big.bin.bz2", bzip2(big));
    writeFile(root.path() / "content/patchmanifest.txt",
              nlohmann::ordered_json{{"big.bin",
                                      {{"only", {"linux"}}, {"hash", sha1Hex(big)}, {"dl", "big.bin.bz2"},
                                       {"compHash", "x"}, {"patches", nlohmann::ordered_json::object()}}}}
                  .dump());
    const Settings settingsFor = loopbackSettings(loopbackEndpoints(nginx.url(), nginx.url(), nginx.url()), "/");

    struct Row {
        const char* label;
        const char* tmpfsSize;
        bool tempOnOtherVolume;
        bool succeeds;
    };
    const Row rows[] = {{"full disk", "1m", false, false}, {"temporary directory on another volume", "512m", true, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        TempDir mountPoint;
        TempDir otherTemp;
        const int rc = inPrivateMounts([&] {
            const std::string options = std::string("size=") + r.tmpfsSize;
            if (::mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
                return false;
            }
            const fs::path install = mountPoint.path() / "game";
            const fs::path temp = r.tempOnOtherVolume ? otherTemp.path() : mountPoint.path() / "tmp";
            fs::create_directories(temp);
            writeFile(install / "big.bin", "old content");
            Settings settings = settingsFor;
            settings.PatcherBaseDir = install.string();
            MessageQueue queue;
            std::ostringstream console;
            PatcherEnvironment env;
            env.console = &console;
            env.systemTempDir = temp.string();
            Patcher patcher(queue, settings, env);
            bool failed = false;
            try {
                patcher.files().front()->update();
            } catch (const FileError&) {
                failed = true;
            }
            const std::string now = readFile(install / "big.bin");
            const bool leftovers = !fs::is_empty(temp) || std::distance(fs::directory_iterator(install),
                                                                         fs::directory_iterator()) != 1;
            if (r.succeeds) {
                return !failed && now == big && !leftovers;
            }
            return failed && now == "old content" && !leftovers;
        });
        if (rc == 77) {
            GTEST_SKIP() << "no private mount namespace here";
        }
        EXPECT_EQ(rc, 0);
    }
}

}  // namespace
}  // namespace bmr::test
