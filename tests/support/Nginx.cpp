/*
 * Runs nginx as a child process for as long as the object lives. The constructor picks a port,
 * fills the configuration template, starts the program and polls the port until it answers. pid_
 * is above 0 only while there is a child to kill and reap. accessLog sends a request of its own
 * and then rereads the log until that request shows up.
 */
#include "support/Nginx.h"

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <stdexcept>

#include "support/Files.h"
#include "support/LoopbackPort.h"

extern char** environ;

namespace bmr::test {

namespace fs = std::filesystem;

namespace {

// Replaces each @NAME@ by its value: with ROOT set to /srv, "root @ROOT@;" becomes "root /srv;".
// The search resumes behind the inserted value, so a value holding its own placeholder cannot loop
// forever. Names are handled in sorted order, and later ones are also looked for in values already
// inserted.
std::string filled(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        const std::string placeholder = "@" + name + "@";
        for (std::size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size())) {
            text.replace(at, placeholder.size(), value);
        }
    }
    return text;
}

}  // namespace

void Nginx::writeConfiguration(const std::optional<Tls>& tls) const {
    const fs::path d = dir_.path();
    const std::string text = readFile(BMR_NGINX_TEMPLATE);
    if (text.empty()) {
        throw std::runtime_error("cannot read " BMR_NGINX_TEMPLATE);
    }
    std::map<std::string, std::string> values = {
        {"DIR", d.string()},
        {"CONNECTIONS", "1024"},
        {"LOGGING", "log_format conn '$connection $request_method $uri $status'; access_log " +
                        (d / "access.log").string() + " conn;"},
        {"LISTEN", "listen 127.0.0.1:" + std::to_string(port_) + (tls ? " ssl;" : ";")},
        {"TLS",
         tls ? "ssl_certificate " + tls->certificate.string() + "; ssl_certificate_key " + tls->key.string() + ";"
             : ""},
        {"ROOT", root_.string()},
        {"SERVER", ""},
    };
    writeFile(d / "nginx.conf", filled(text, values));
}

Nginx::Nginx(fs::path root, std::optional<Tls> tls) : root_(std::move(root)), tls_(tls.has_value()) {
    const fs::path d = dir_.path();
    // The port is free when chosen; should another process take it first, nginx exits
    // and the next attempt picks another.
    for (int attempt = 0; attempt < 5; ++attempt) {
        ::close(boundLoopbackSocket(port_));
        // Written anew for each attempt because the port changes.
        writeConfiguration(tls);

        std::vector<std::string> args = {
            "nginx", "-p", d.string() + "/", "-e", (d / "error.log").string(), "-c", (d / "nginx.conf").string()};
        std::vector<char*> rawArgs;
        for (auto& a : args) {
            rawArgs.push_back(a.data());
        }
        // The argument array must end in a null pointer. The others point into args, which must
        // stay unchanged until the spawn.
        rawArgs.push_back(nullptr);
        if (posix_spawnp(&pid_, "nginx", nullptr, nullptr, rawArgs.data(), environ) != 0) {
            throw std::runtime_error("cannot start nginx");
        }
        // nginx offers no readiness signal in the foreground: poll until it accepts or exits.
        for (int i = 0; i < 500; ++i) {
            if (acceptsConnections(port_)) {
                return;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // The child is reaped, so its pid must not be signalled again, here or in the
                // destructor.
                pid_ = -1;
                break;
            }
            ::usleep(10000);
        }
        // Still running after 500 polls 10 ms apart, about 5 seconds: it is ended before the next
        // attempt overwrites pid_.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    // A constructor that throws gets no destructor call, but each failed attempt above has already
    // reaped its child.
    throw std::runtime_error("nginx did not start: " + readFile(d / "error.log"));
}

Nginx::~Nginx() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::string Nginx::url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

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
        // A failed handshake would leave no marker line in the log, so the test's own certificate
        // has to pass here.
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
                // Markers are left out, those of earlier calls too, so callers see just their own
                // requests.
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

}  // namespace bmr::test
