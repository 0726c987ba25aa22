#include "PatcherTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/Process.h"

extern char** environ;

namespace bmr::test {

void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string sha1Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr);
    std::string out;
    char hex[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        out += hex;
    }
    return out;
}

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

namespace {

int boundListener(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("bind failed");
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

int deadPort() {
    int port = 0;
    // Bound but never listening: connections are refused, and no one else gets the port meanwhile.
    static std::vector<int> keep;
    keep.push_back(boundListener(port));
    return port;
}

namespace {

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

Nginx::Nginx(fs::path root, std::optional<Tls> tls) : root_(std::move(root)), tls_(tls.has_value()) {
    const fs::path d = dir_.path();
    // The port is free when chosen; should another process take it first, nginx exits
    // and the next attempt picks another.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int probe = boundListener(port_);
        ::close(probe);
        std::ostringstream conf;
        conf << "daemon off;\nmaster_process off;\nuser root;\nworker_processes 1;\n"
             << "pid " << (d / "nginx.pid").string() << ";\n"
             << "error_log " << (d / "error.log").string() << " warn;\n"
             << "events { worker_connections 1024; }\n"
             << "http {\n"
             << "  default_type application/octet-stream;\n"
             << "  log_format conn '$connection $request_method $uri $status';\n"
             << "  access_log " << (d / "access.log").string() << " conn;\n"
             << "  client_body_temp_path " << (d / "body").string() << ";\n"
             << "  proxy_temp_path " << (d / "proxy").string() << ";\n"
             << "  fastcgi_temp_path " << (d / "fastcgi").string() << ";\n"
             << "  uwsgi_temp_path " << (d / "uwsgi").string() << ";\n"
             << "  scgi_temp_path " << (d / "scgi").string() << ";\n"
             << "  keepalive_requests 100000;\n"
             << "  server {\n"
             << "    listen 127.0.0.1:" << port_ << (tls_ ? " ssl" : "") << ";\n";
        if (tls) {
            conf << "    ssl_certificate " << tls->certificate.string() << ";\n"
                 << "    ssl_certificate_key " << tls->key.string() << ";\n";
        }
        conf << "    root " << root_.string() << ";\n  }\n}\n";
        writeFile(d / "nginx.conf", conf.str());

        std::vector<std::string> args = {"nginx", "-p", d.string() + "/", "-e", (d / "error.log").string(),
                                         "-c", (d / "nginx.conf").string()};
        std::vector<char*> rawArgs;
        for (auto& a : args) {
            rawArgs.push_back(a.data());
        }
        rawArgs.push_back(nullptr);
        if (posix_spawnp(&pid_, "nginx", nullptr, nullptr, rawArgs.data(), environ) != 0) {
            throw std::runtime_error("cannot start nginx");
        }
        // nginx offers no readiness signal in the foreground: poll until it accepts or exits.
        for (int i = 0; i < 500; ++i) {
            if (accepts(port_)) {
                return;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            ::usleep(10000);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    throw std::runtime_error("nginx did not start: " + readFile(d / "error.log"));
}

Nginx::~Nginx() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::string Nginx::url() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> Nginx::accessLog() const {
    // nginx writes a request's line after its reply has gone out, so a client can be
    // ahead of the log. Its one worker handles events in order: once the line of a
    // marker request sent now is there, every earlier finished request is logged too.
    static std::atomic<int> markers{0};
    const std::string marker = "/__log-marker-" + std::to_string(++markers);
    if (!tls_) {
        httplib::Client(url()).Get(marker.c_str());
    } else {
        httplib::SSLClient client("127.0.0.1", port_);
        client.enable_server_certificate_verification(false);
        client.Get(marker.c_str());
    }
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(dir_.path() / "access.log");
        std::vector<std::string> lines;
        bool complete = false;
        for (std::string line; std::getline(in, line);) {
            if (line.find(marker) != std::string::npos) {
                complete = true;
            } else if (line.find("/__log-marker-") == std::string::npos) {
                lines.push_back(line);
            }
        }
        if (complete) {
            return lines;
        }
        ::usleep(10000);
    }
    throw std::runtime_error("nginx did not log the marker request");
}

ScriptedServer::ScriptedServer() {
    // Counted before the handler runs, so a client that has its reply sees the count.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(mutex_);
        ++counts_[req.path];
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

void ScriptedServer::start() {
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
        released_ = true;
    }
    cv_.notify_all();
}

bool ScriptedServer::stallReleased(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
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
