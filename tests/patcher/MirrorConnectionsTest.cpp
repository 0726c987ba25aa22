// Connections of a run: kept alive and reused across many mirrors, and a mirror that
// bears only a few requests at once still serves every file.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "PatcherTestSupport.h"
#include "support/TestCA.h"
#include "patcher/Patcher.h"

namespace bmr::test {
namespace {

std::string smallContent(int i) { return "small file " + std::to_string(i * 7919); }

nlohmann::ordered_json manifestOf(int files) {
    nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
    for (int i = 0; i < files; ++i) {
        manifest["f" + std::to_string(i)] = {{"only", {"linux"}}, {"hash", sha1Hex(smallContent(i))},
                                             {"dl", "f" + std::to_string(i) + ".bz2"}, {"compHash", "x"},
                                             {"patches", nlohmann::ordered_json::object()}};
    }
    return manifest;
}

// The server's own /m/ as the run's only mirror and a manifest of that many small files,
// then the server started.
void serveAsOnlyMirror(ScriptedServer& server, int files) {
    server.server().Get("/api/mirrors", [&server](const httplib::Request&, httplib::Response& res) {
        res.set_content(nlohmann::ordered_json({server.url() + "/m/"}).dump(), "application/json");
    });
    server.server().Get("/content/patchmanifest.txt", [files](const httplib::Request&, httplib::Response& res) {
        res.set_content(manifestOf(files).dump(), "application/json");
    });
    server.start();
}

Settings onlyMirrorSettings(ScriptedServer& server, const TempDir& install) {
    return loopbackSettings(loopbackEndpoints(server.url(), server.url(), server.url()), install.path());
}

// Seven HTTPS mirrors, each a server of its own: every one keeps its connections, so a
// start opens a few per mirror rather than one per file and mirror.
TEST(MirrorConnections, SevenMirrorsReuseTheirConnections) {
    constexpr int files = 60;
    TestCA ca;
    TempDir root, install;
    for (int i = 0; i < files; ++i) {
        writeFile(root.path() / "m" / ("f" + std::to_string(i) + ".bz2"), bzip2(smallContent(i)));
        writeFile(install.path() / ("f" + std::to_string(i)), smallContent(i));
    }
    writeFile(root.path() / "content/patchmanifest.txt", manifestOf(files).dump());
    std::vector<std::unique_ptr<Nginx>> mirrors;
    std::vector<std::string> list;
    for (int m = 0; m < 7; ++m) {
        mirrors.push_back(std::make_unique<Nginx>(root.path(), Nginx::Tls{ca.serverCertPath(), ca.serverKeyPath()}));
        list.push_back(mirrors.back()->url() + "/m/");
    }
    writeFile(root.path() / "api/mirrors", nlohmann::ordered_json(list).dump());

    MessageQueue queue;
    std::ostringstream console;
    PatcherEnvironment env = testEnvironment(console, 2);
    env.clientOptions.caBundle = ca.caCertPath();
    const std::string site = mirrors.front()->url();
    const Settings settings = loopbackSettings(loopbackEndpoints(site, site, site), install.path());
    Patcher patcher(queue, settings, env);
    patcher.run();
    patcher.deleteRun();
    SCOPED_TRACE(console.str());
    EXPECT_EQ(patcher.filesDone(), static_cast<std::size_t>(files));
    EXPECT_EQ(patcher.mirrorsCopy(), list);
    for (const auto& mirror : mirrors) {
        std::set<std::string> connections;
        int heads = 0;
        for (const auto& line : mirror->accessLog()) {
            if (line.find(" HEAD /m/") != std::string::npos) {
                ++heads;
                connections.insert(line.substr(0, line.find(' ')));
            }
        }
        // A request that failed beside others is asked again, alone.
        EXPECT_GE(heads, files);
        EXPECT_LE(connections.size(), 16U) << mirror->url();
    }
}

// Answers 503 to a request that finds two others in progress, as a mirror with a
// per-client connection limit does; each takes a little while, so requests overlap.
TEST(MirrorConnections, CrowdedMirrorServesTheWholeRun) {
    constexpr int files = 40;
    std::atomic<int> inProgress{0}, refused{0};
    std::vector<std::string> bodies;
    for (int i = 0; i < files; ++i) {
        bodies.push_back(bzip2(smallContent(i)));
    }
    // After what its handlers use, so that it stops first.
    ScriptedServer server;
    server.server().new_task_queue = [] { return new httplib::ThreadPool(48); };
    server.server().Get(R"(/m/f(\d+)\.bz2)", [&](const httplib::Request& req, httplib::Response& res) {
        if (++inProgress > 2) {
            ++refused;
            res.status = 503;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            res.set_content(bodies.at(std::stoul(req.matches[1])), "application/octet-stream");
        }
        --inProgress;
    });
    serveAsOnlyMirror(server, files);
    TempDir install;
    MessageQueue queue;
    std::ostringstream console;
    const Settings settings = onlyMirrorSettings(server, install);
    Patcher patcher(queue, settings, testEnvironment(console, 2));
    patcher.run();
    patcher.deleteRun();
    SCOPED_TRACE(console.str());
    EXPECT_EQ(console.str().find("failed integrity checks"), std::string::npos);
    EXPECT_EQ(patcher.filesDone(), static_cast<std::size_t>(files));
    for (int i = 0; i < files; ++i) {
        EXPECT_EQ(readFile(install.path() / ("f" + std::to_string(i))), smallContent(i));
    }
    // Whether requests overlapped depends on the machine; the verdict above must not.
    std::cout << refused.load() << " requests were refused for crowding\n";
}

// One worker, as on a small machine, still has the next files' bodies on their way while
// it takes the first: the first body is held back until the fourth is asked for.
TEST(MirrorConnections, SmallBodiesInFlightBeyondTheWorkers) {
    constexpr int files = 12;
    std::mutex lock;
    std::condition_variable asked;
    std::set<int> gets;
    std::vector<std::string> bodies;
    for (int i = 0; i < files; ++i) {
        bodies.push_back(bzip2(smallContent(i)));
    }
    bool heldBack = false;
    ScriptedServer server;  // after what its handlers use, so that it stops first
    server.server().new_task_queue = [] { return new httplib::ThreadPool(32); };
    server.server().Get(R"(/m/f(\d+)\.bz2)", [&](const httplib::Request& req, httplib::Response& res) {
        const int i = std::stoi(req.matches[1]);
        if (req.method == "GET") {
            std::unique_lock guard(lock);
            gets.insert(i);
            asked.notify_all();
            if (i == 0) {
                heldBack = asked.wait_for(guard, std::chrono::seconds(10), [&] { return gets.count(3) != 0; });
            }
        }
        res.set_content(bodies.at(static_cast<std::size_t>(i)), "application/octet-stream");
    });
    serveAsOnlyMirror(server, files);
    TempDir install;
    MessageQueue queue;
    std::ostringstream console;
    const Settings settings = onlyMirrorSettings(server, install);
    Patcher patcher(queue, settings, testEnvironment(console, 1));
    patcher.run();
    patcher.deleteRun();
    SCOPED_TRACE(console.str());
    {
        std::lock_guard guard(lock);
        EXPECT_TRUE(heldBack) << "the fourth body was not asked for while the first was on its way";
    }
    EXPECT_EQ(patcher.filesDone(), static_cast<std::size_t>(files));
    for (int i = 0; i < files; ++i) {
        EXPECT_EQ(readFile(install.path() / ("f" + std::to_string(i))), smallContent(i));
        EXPECT_NE(console.str().find("f" + std::to_string(i) + ": Downloaded fresh."), std::string::npos);
    }
    EXPECT_EQ(server.requests("/m/f0.bz2"), 2) << "one HEAD and one GET";
}

}  // namespace
}  // namespace bmr::test
