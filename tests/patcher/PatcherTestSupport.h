#pragma once

// Loopback servers and fixture files for the patcher's tests: nginx (support/Nginx.h) as
// a real mirror, a scripted cpp-httplib server as the faulty one.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/Settings.h"
#include "patcher/Patcher.h"
#include "support/Files.h"
#include "support/LoopbackPort.h"
#include "support/Nginx.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace bmr::test {

namespace fs = std::filesystem;

// The bzip2 compression of content, made by the bzip2 program.
std::string bzip2(const std::string& content);
// The BSDIFF40 patch from oldContent to newContent, made by bsdiff.
std::string rawBsdiffPatch(const std::string& oldContent, const std::string& newContent);
// The same, bzip2-compressed for a mirror.
std::string bsdiffPatch(const std::string& oldContent, const std::string& newContent);

// A scripted server for the faults a real mirror shows. Routes are added by the test
// before start(); every request is counted by path.
class ScriptedServer {
public:
    ScriptedServer();
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    httplib::Server& server() { return server_; }
    void start();
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int requests(const std::string& path) const;
    // Unblocks the handlers that wait in a stall.
    void releaseStalls();
    // Waits up to limit for releaseStalls(); also paces a server that trickles.
    bool stallReleased(std::chrono::milliseconds limit);

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    std::map<std::string, int> counts_;
};

// A run's surroundings for a test: its console captured, a fixed number of workers.
PatcherEnvironment testEnvironment(std::ostream& console, unsigned threads = 1);

Endpoints loopbackEndpoints(const std::string& website, const std::string& content, const std::string& download);
Settings loopbackSettings(const Endpoints& endpoints, const fs::path& installBase);

}  // namespace bmr::test
