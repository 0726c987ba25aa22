/*
 * Makes compressed and patch fixtures by running the real bzip2 and bsdiff programs in a temporary
 * directory, and runs a scripted HTTP server on a loopback port. The server listens on a thread of
 * its own; its handlers and the test share the request counts and the release flag under one
 * mutex. Routes come first, then start(); destruction lets stalled handlers go, stops the server
 * and joins its thread.
 */
#include "PatcherTestSupport.h"

#include <stdexcept>
#include <thread>

#include "platform/Process.h"

namespace bmr::test {

std::string bzip2(const std::string& content) {
    TempDir dir;
    writeFile(dir.path() / "in", content);
    if (runProgram({"bzip2", "-c", (dir.path() / "in").string()}, dir.path() / "out") != 0) {
        throw std::runtime_error("bzip2 failed");
    }
    return readFile(dir.path() / "out");
}

std::string bsdiffPatch(const std::string& oldContent, const std::string& newContent) {
    return bzip2(rawBsdiffPatch(oldContent, newContent));
}

std::string rawBsdiffPatch(const std::string& oldContent, const std::string& newContent) {
    TempDir dir;
    writeFile(dir.path() / "old", oldContent);
    writeFile(dir.path() / "new", newContent);
    const auto p = dir.path();
    if (runProgram({"bsdiff", (p / "old").string(), (p / "new").string(), (p / "patch").string()}) != 0) {
        throw std::runtime_error("bsdiff failed");
    }
    return readFile(p / "patch");
}

ScriptedServer::ScriptedServer() {
    // Counted before the handler runs, so a client that has its reply sees the count.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(mutex_);
        ++counts_[req.path];
        // Unhandled lets routing go on, so this only counts. A HEAD and a GET of one path add to
        // the same number.
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

void ScriptedServer::start() {
    // Bound on the caller's thread, so url() has its port before the server's thread exists.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] {
        platform::setCurrentThreadName("ScriptedMirror");
        server_.listen_after_bind();
    });
    // stop() before the thread is running does nothing, and the join would then wait
    // forever: a test that makes no request can end that quickly under load.
    while (!server_.is_running()) {
        std::this_thread::yield();
    }
}

ScriptedServer::~ScriptedServer() {
    // The join waits for the listening thread, which waits for its handlers: one still in a stall
    // would hold up the end of the test.
    releaseStalls();
    server_.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

int ScriptedServer::requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
}

void ScriptedServer::releaseStalls() {
    {
        std::lock_guard lock(mutex_);
        // Stays set, so a stall that begins after the release returns at once.
        released_ = true;
    }
    cv_.notify_all();
}

bool ScriptedServer::stallReleased(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // False means the limit passed without a release. The wait gives up the mutex, so requests are
    // still counted meanwhile.
    return cv_.wait_for(lock, limit, [this] { return released_; });
}

PatcherEnvironment testEnvironment(std::ostream& console, unsigned threads) {
    PatcherEnvironment env;
    env.console = &console;
    env.threads = threads;
    return env;
}

Endpoints loopbackEndpoints(const std::string& website, const std::string& content, const std::string& download) {
    Endpoints e;
    e.websiteUrl = website;
    e.accountHost = "127.0.0.1";
    e.contentUrl = content;
    e.downloadUrl = download;
    e.statusUrl = website + "/status";
    return e;
}

Settings loopbackSettings(const Endpoints& endpoints, const fs::path& installBase) {
    Environment env;
    env.systemName = "linux";
    env.patcherBase = installBase.string();
    return Settings::make(endpoints, env);
}

}  // namespace bmr::test
