// Faults that must never leave a half-written game file: the process killed while
// files are put in place, a full disk, and a temporary directory on another volume
// (each in a child process, forked before any thread exists). Then hostile and broken
// servers, which may cost a mirror but never the run.

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <ext/stdio_filebuf.h>
#include <iostream>
#include <sstream>

#include "PatcherTestSupport.h"
#include "patcher/Patcher.h"
#include "patcher/PatcherErrors.h"
#include "patcher/ReadOnlyFile.h"
#include "patcher/Sha1.h"
#include "support/Child.h"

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

// Runs a child process that must end with status 0; body gives its verdict.
bool inChild(const std::function<bool()>& body) {
    return exitStatusInChild([&] { return body() ? 0 : 1; }) == 0;
}

// Ctrl+C and a closed terminal end a run as a kill does: at once, every file whole, the
// partial downloads inside the installation, where the next run clears them.
TEST(PatcherFaults, KilledMidRunLeavesEveryFileOldOrNew) {
    constexpr int count = 24;
    TempDir root;
    Nginx nginx(root.path());
    writeFile(root.path() / "api/mirrors", nlohmann::ordered_json({nginx.url() + "/m/"}).dump());
    const Settings settingsFor = loopbackSettings(loopbackEndpoints(nginx.url(), nginx.url(), nginx.url()), "/");
    const std::pair<int, int> rows[] = {{SIGKILL, 1}, {SIGINT, 6}, {SIGHUP, 15}};
    for (const auto& [signal, killAfter] : rows) {
        SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(killAfter) + " completion lines");
        TempDir install, systemTemp;
        prepare(root.path(), install.path(), count);
        Settings settings = settingsFor;
        settings.PatcherBaseDir = install.path().string();
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        Child child([&] {
            ::close(pipeFds[0]);
            ::setenv("TMPDIR", systemTemp.path().c_str(), 1);
            __gnu_cxx::stdio_filebuf<char> buf(pipeFds[1], std::ios::out);
            std::ostream console(&buf);
            MessageQueue queue;
            PatcherEnvironment env;
            env.console = &console;
            env.threads = 4;
            Patcher patcher(queue, settings, env);
            patcher.run();
            return 0;
        });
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
        child.kill(signal);
        const int status = child.wait();
        std::fclose(lines);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        int fresh = 0;
        for (int i = 0; i < count; ++i) {
            const std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
            const std::string now = readFile(install.path() / name);
            const bool isNew = now == content(i, 'n');
            EXPECT_TRUE(isNew || now == content(i, 'o')) << name << " is neither old nor new";
            fresh += isNew ? 1 : 0;
        }
        EXPECT_GE(fresh, killAfter);
        EXPECT_TRUE(fs::is_empty(systemTemp.path()));
        EXPECT_TRUE(inChild([&] {
            MessageQueue queue;
            std::ostringstream console;
            PatcherEnvironment env;
            env.console = &console;
            const Patcher next(queue, settings, env);
            return !fs::exists(install.path() / ".temp");
        })) << "the next run did not clear the temporary directory";
    }
}

// Runs body in a child with a private mount namespace and reports its failures.
int inPrivateMounts(const std::function<bool()>& body) {
    return exitStatusInChild([&] {
        if (!enterPrivateMounts()) {
            return 77;
        }
        return body() ? 0 : 1;
    });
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

    // Volumes are tmpfs mounts in a private namespace: the installation's, and optionally
    // one at the installation's ".temp" and one as the system's temporary directory (which
    // is often memory). The run's temporary files must land on the installation's volume,
    // where its reserve sees them; a ".temp" that is a volume of its own is copied from.
    struct Row {
        const char* label;
        const char* installSize;
        const char* dotTempSize;     // nullptr: a plain directory
        const char* systemTempSize;  // nullptr: a directory on the installation's volume
        bool succeeds;
    };
    const Row rows[] = {{"full disk", "1m", nullptr, nullptr, false},
                        {".temp on another volume", "512m", "512m", nullptr, true},
                        {"system temporary directory small and elsewhere", "512m", nullptr, "1m", true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        TempDir mountPoint;
        const int rc = inPrivateMounts([&] {
            const auto mountTmpfs = [](const fs::path& at, const char* size) {
                fs::create_directories(at);
                const std::string options = std::string("size=") + size;
                return ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
            };
            const fs::path install = mountPoint.path() / "game";
            const fs::path systemTemp = mountPoint.path() / "game-volume-tmp";
            if (!mountTmpfs(mountPoint.path(), r.installSize) ||
                (r.dotTempSize != nullptr && !mountTmpfs(install / ".temp", r.dotTempSize)) ||
                (r.systemTempSize != nullptr && !mountTmpfs(systemTemp, r.systemTempSize))) {
                return false;
            }
            fs::create_directories(systemTemp);
            ::setenv("TMPDIR", systemTemp.c_str(), 1);
            writeFile(install / "big.bin", "old content");
            Settings settings = settingsFor;
            settings.PatcherBaseDir = install.string();
            MessageQueue queue;
            std::ostringstream console;
            PatcherEnvironment env;
            env.console = &console;
            Patcher patcher(queue, settings, env);
            bool failed = false;
            try {
                patcher.files().front()->update();
            } catch (const FileError& e) {
                std::fprintf(stderr, "%s\n", e.what());
                failed = true;
            }
            const std::string now = readFile(install / "big.bin");
            // The installation holds the game file, ".temp" and the run's lock file.
            const bool leftovers = !fs::is_empty(systemTemp) || !fs::is_empty(install / ".temp") ||
                                   std::distance(fs::directory_iterator(install), fs::directory_iterator()) != 3;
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

// Something other than a regular file at a game file's path (a FIFO, a link to a device
// whose content never ends) holds no current content: the run replaces it like an outdated
// file, and neither hashing nor the patch applier waits on it. Each row runs in a child, so
// that a reader that would wait forever fails its row instead of stalling the suite.
TEST(PatcherFaults, AFifoOrADeviceAtAGameFilesPathIsReplacedWithoutWaiting) {
    TempDir root;
    Nginx nginx(root.path());
    writeFile(root.path() / "api/mirrors", nlohmann::ordered_json({nginx.url() + "/m/"}).dump());
    const std::string fresh = "the game file";
    writeFile(root.path() / "m/game.bin.bz2", bzip2(fresh));
    writeFile(root.path() / "content/patchmanifest.txt",
              nlohmann::ordered_json{{"game.bin",
                                      {{"only", {"linux"}}, {"hash", sha1Hex(fresh)}, {"dl", "game.bin.bz2"},
                                       {"compHash", "x"}, {"patches", nlohmann::ordered_json::object()}}}}
                  .dump());
    const auto fifo = [](const fs::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; };
    const auto endlessDevice = [](const fs::path& path) {
        std::error_code ec;
        fs::create_symlink("/dev/zero", path, ec);
        return !ec;
    };
    const auto runReplacesIt = [&](const fs::path& install) {
        const Settings settings = loopbackSettings(loopbackEndpoints(nginx.url(), nginx.url(), nginx.url()), install);
        std::ostringstream console;
        MessageQueue queue;
        Patcher patcher(queue, settings, testEnvironment(console));
        patcher.run();
        return patcher.filesDone() == 1 && readFile(install / "game.bin") == fresh;
    };
    const auto refused = [](const std::function<void()>& read) {
        try {
            read();
        } catch (const FileError&) {
            return true;
        }
        return false;
    };
    struct Row {
        const char* label;
        std::function<bool(const fs::path&)> make;
        std::function<bool(const fs::path& install)> check;
    };
    const Row rows[] = {
        {"the run replaces a FIFO", fifo, runReplacesIt},
        {"the run replaces a link to an endless device", endlessDevice, runReplacesIt},
        {"hashing refuses a FIFO", fifo,
         [&](const fs::path& install) {
             return refused([&] { sha1OfFile(install / "game.bin"); });
         }},
        {"the patch applier's read refuses a FIFO", fifo,
         [&](const fs::path& install) {
             return refused([&] { ReadOnlyFile{install / "game.bin"}; });
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        TempDir install;
        ASSERT_TRUE(row.make(install.path() / "game.bin"));
        Child child([&] { return row.check(install.path()) ? 0 : 1; });
        const std::optional<int> status = child.waitUpTo(std::chrono::minutes(1));
        EXPECT_TRUE(status.has_value()) << "still waiting after a minute";
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
}

// One row per way a server can misbehave. The scripted server is the website (first
// mirror-list source) and the first mirror; nginx is the content host and the second,
// sound mirror. Every row must end with the file installed from nginx.
struct HostileCase {
    const char* label;
    // Routes of the scripted server for this fault, added before the default ones.
    std::function<void(ScriptedServer&, const std::string& good)> script;
    const char* expectedLine;  // a console line (prefix) that names the fault
};

constexpr std::chrono::milliseconds fastWindow{1000};

// Sends the body's next piece every pause until the stall is released or 20 s have
// passed: a server that trickles, with a limit that only keeps a client that never gives
// up from hanging the test.
void trickle(ScriptedServer& server, httplib::Response& res, std::function<std::string(size_t offset)> piece,
             std::chrono::milliseconds pause) {
    const auto start = std::chrono::steady_clock::now();
    res.set_chunked_content_provider(
        "application/octet-stream", [&server, piece, pause, start](size_t offset, httplib::DataSink& sink) {
            if (offset > 0 && (server.stallReleased(pause) ||
                               std::chrono::steady_clock::now() - start > std::chrono::seconds(20))) {
                return false;
            }
            const std::string next = piece(offset);
            return sink.write(next.data(), next.size());
        });
}

const HostileCase hostileCases[] = {
    {"HeadWithoutContentLength",
     [](ScriptedServer& server, const std::string&) {
         server.server().Get("/m/a.bin.bz2", [](const httplib::Request&, httplib::Response& res) {
             // Chunked: the reply has no Content-Length at all.
             res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
                 sink.done();
                 return true;
             });
         });
     },
     "failed integrity checks, removing... HEAD reply from "},
    {"DownloadAt300BytesPerSecond",
     [](ScriptedServer& server, const std::string& good) {
         server.server().Get("/m/a.bin.bz2", [&server, good](const httplib::Request& req, httplib::Response& res) {
             if (req.method == "HEAD") {
                 res.set_content(good, "application/octet-stream");
                 return;
             }
             // 30 bytes every 100 ms: each gap far under the stall limit, below the floor of
             // 1 KiB a second (measured here over a short window instead of a minute).
             trickle(server, res, [good](size_t offset) { return good.substr(offset, 30); },
                     std::chrono::milliseconds(100));
         });
     },
     "failed integrity checks, removing... transfer from "},
    {"MirrorListTrickles",
     [](ScriptedServer& server, const std::string&) {
         server.server().Get("/api/mirrors", [&server](const httplib::Request&, httplib::Response& res) {
             // A byte every tenth of a second, each wait far under the stall limit: the
             // floor ends the mirror list as it ends a file.
             trickle(
                 server, res, [](size_t offset) { return std::string(offset == 0 ? "[" : " "); },
                 std::chrono::milliseconds(100));
         });
     },
     "/api/mirrors too slow: less than 1024 bytes in 1000 ms"},
};

class HostileServers : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileServers, CostAMirrorNotTheRun) {
    const HostileCase& c = GetParam();
    // Does not compress, so that a transfer takes many pieces.
    std::string content(50000, '\0');
    std::mt19937 random(13);
    std::generate(content.begin(), content.end(), [&random] { return static_cast<char>(random()); });
    const std::string compressed = bzip2(content);
    TempDir root, install;
    Nginx nginx(root.path());
    ScriptedServer faulty;
    c.script(faulty, compressed);
    faulty.server().Get("/api/mirrors", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(nlohmann::ordered_json({faulty.url() + "/m/", nginx.url() + "/m/"}).dump(), "application/json");
    });
    faulty.server().Get("/m/a.bin.bz2", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(compressed, "application/octet-stream");
    });
    faulty.start();
    writeFile(root.path() / "mirrors.txt", nlohmann::ordered_json({nginx.url() + "/m/"}).dump());
    writeFile(root.path() / "m/a.bin.bz2", compressed);
    writeFile(root.path() / "content/patchmanifest.txt",
              nlohmann::ordered_json{{"a.bin",
                                      {{"only", {"linux"}}, {"hash", sha1Hex(content)}, {"dl", "a.bin.bz2"},
                                       {"compHash", "x"}, {"patches", nlohmann::ordered_json::object()}}}}
                  .dump());

    MessageQueue queue;
    std::ostringstream console;
    PatcherEnvironment env = testEnvironment(console);
    env.clientOptions.trickleWindow = fastWindow;
    const Settings settings =
        loopbackSettings(loopbackEndpoints(faulty.url(), nginx.url(), nginx.url()), install.path());
    std::unique_ptr<Patcher> patcher;
    ASSERT_NO_THROW(patcher = std::make_unique<Patcher>(queue, settings, env)) << console.str();
    patcher->run();
    faulty.releaseStalls();
    patcher->deleteRun();
    SCOPED_TRACE(console.str());
    EXPECT_TRUE(readFile(install.path() / "a.bin") == content) << "a.bin is not the new content";
    EXPECT_EQ(patcher->filesDone(), 1U);
    EXPECT_NE(console.str().find(c.expectedLine), std::string::npos);
    EXPECT_EQ(patcher->mirrorsCopy(), std::vector<std::string>{nginx.url() + "/m/"});
}

INSTANTIATE_TEST_SUITE_P(Table, HostileServers, ::testing::ValuesIn(hostileCases),
                         [](const auto& row) { return std::string(row.param.label); });

// Dropping the mirror that gives no length keeps the run for the others; with none left,
// the run is not built, as when no mirror list can be had, and sign-in does not follow.
TEST(PatcherFaults, EveryMirrorWithoutALengthStopsTheRun) {
    ScriptedServer server;
    const std::string dead = "http://127.0.0.1:" + std::to_string(deadPort()) + "/m/";
    server.server().Get("/api/mirrors", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(nlohmann::ordered_json({dead, server.url() + "/m/"}).dump(), "application/json");
    });
    server.server().Get("/content/patchmanifest.txt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(nlohmann::ordered_json{{"a.bin",
                                                {{"only", {"linux"}}, {"hash", sha1Hex("a")}, {"dl", "a.bin.bz2"},
                                                 {"compHash", "x"}, {"patches", nlohmann::ordered_json::object()}}}}
                            .dump(),
                        "application/json");
    });
    server.server().Get("/m/a.bin.bz2", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
            sink.done();
            return true;
        });
    });
    server.start();
    TempDir install;
    MessageQueue queue;
    std::ostringstream console;
    const Settings settings =
        loopbackSettings(loopbackEndpoints(server.url(), server.url(), server.url()), install.path());
    EXPECT_THROW(Patcher(queue, settings, testEnvironment(console)), FormatError);
    SCOPED_TRACE(console.str());
    EXPECT_NE(console.str().find("Mirror " + dead + " failed integrity checks"), std::string::npos);
    EXPECT_NE(console.str().find("/m/ failed integrity checks, removing... HEAD reply from "), std::string::npos);
    EXPECT_EQ(server.requests("/m/a.bin.bz2"), 1) << "only the HEAD request";
}

}  // namespace
}  // namespace bmr::test
