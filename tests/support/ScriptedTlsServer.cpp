/*
 * Plays a list of scripted answers to TLS clients from one background thread, one connection at a
 * time and one request per connection. The constructor opens the listening socket and starts the
 * thread, which accepts a client, reads a full request, records it and performs the next action. A
 * connection that fails its handshake or never completes a request uses up no action. The mutex
 * guards the stop flag, the recorded requests and the handshake count, which the test's thread
 * also touches.
 */
#include "support/ScriptedTlsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "platform/Process.h"

namespace bmr::test {
namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Lowercasing makes the header name match in any case, and the leading line break keeps a longer
// name that merely ends in content-length from matching. The 17 skips the 2 bytes of line break
// and the 15 of the name with its colon. Without the header the body counts as empty.
std::size_t contentLength(const std::string& head) {
    const std::string h = lower(head);
    const auto at = h.find("\r\ncontent-length:");
    if (at == std::string::npos) {
        return 0;
    }
    return static_cast<std::size_t>(std::stoul(h.substr(at + 17)));
}

// Continues after a partial write and gives false once the connection can take no more.
bool writeAll(SSL* ssl, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        size_t written = 0;
        if (SSL_write_ex(ssl, bytes.data() + done, bytes.size() - done, &written) != 1) {
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace

// The length is the body's size in bytes, and the close header matches the server's habit of
// ending the connection after one reply.
ScriptedTlsServer::Action ScriptedTlsServer::reply(int status, const std::string& body) {
    std::string bytes = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n" + "Content-Type: application/json\r\n" +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n" + "Connection: close\r\n\r\n" + body;
    return {Action::Send, std::move(bytes)};
}

ScriptedTlsServer::ScriptedTlsServer(const TestCA& ca, std::vector<Action> script) : script_(std::move(script)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    // The destructor does not run when a constructor throws, so each failure path frees what it
    // holds. SSL_CTX_free accepts null, which lets one branch cover a failed context too.
    if (ctx_ == nullptr || SSL_CTX_use_certificate_file(ctx_, ca.serverCertPath().c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, ca.serverKeyPath().c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(ctx_);
        throw std::runtime_error("scripted TLS server: cannot load the test certificate");
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one back into
    // addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 8) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (listenFd_ >= 0) {
            ::close(listenFd_);
        }
        SSL_CTX_free(ctx_);
        throw std::runtime_error("scripted TLS server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    // Listening from here on: a client may connect before the thread reaches accept().
    thread_ = std::thread([this] {
        platform::setCurrentThreadName("ScriptedTls");
        serve();
    });
}

// The flag must be set before the wake-ups, since the thread ends only when it sees stop_ set. The
// socket and the context are released after the join because the thread uses both until then.
ScriptedTlsServer::~ScriptedTlsServer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // Releases a connection held by a Hang action, which would otherwise block the join.
    stopping_.notify_all();
    // Wakes accept() on Linux.
    ::shutdown(listenFd_, SHUT_RDWR);
    thread_.join();
    ::close(listenFd_);
    SSL_CTX_free(ctx_);
}

std::vector<ScriptedTlsServer::Request> ScriptedTlsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int ScriptedTlsServer::handshakes() const {
    std::lock_guard lock(mutex_);
    return handshakes_;
}

void ScriptedTlsServer::serve() {
    while (true) {
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        // A failed accept ends the loop only after stop_ is set; otherwise it is tried again.
        if (fd < 0) {
            std::lock_guard lock(mutex_);
            if (stop_) {
                return;
            }
            continue;
        }
        // A client that stalls must not stall the test for ever.
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        handle(fd);
    }
}

void ScriptedTlsServer::handle(int fd) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    bool closeCleanly = true;
    if (SSL_accept(ssl) == 1) {
        {
            std::lock_guard lock(mutex_);
            ++handshakes_;
        }
        std::string data;
        char buf[4096];
        std::size_t headEnd = std::string::npos;
        bool complete = false;
        while (true) {
            if (headEnd == std::string::npos) {
                headEnd = data.find("\r\n\r\n");
            }
            // The 4 covers the blank line's bytes. With headEnd at 96 and a content length of 20,
            // the request is complete at 120 bytes.
            if (headEnd != std::string::npos &&
                data.size() >= headEnd + 4 + contentLength(data.substr(0, headEnd + 4))) {
                complete = true;
                break;
            }
            size_t got = 0;
            // A closed connection, an error or the five-second limit ends reading with complete
            // still false, so nothing is recorded.
            if (SSL_read_ex(ssl, buf, sizeof buf, &got) != 1) {
                break;
            }
            data.append(buf, got);
        }
        if (complete) {
            const std::string head = data.substr(0, headEnd + 4);
            {
                std::lock_guard lock(mutex_);
                // Recorded before the answer is sent, so a client that has its reply can already
                // find its request in requests().
                requests_.push_back({head, data.substr(headEnd + 4)});
            }
            const Action action = next_ < script_.size() ? script_[next_] : closeSilently();
            ++next_;
            switch (action.kind) {
                case Action::Send:
                    writeAll(ssl, action.bytes);
                    break;
                case Action::CloseSilently:
                    break;
                case Action::Reset: {
                    // Closing with a zero linger time sends a reset instead of a orderly close.
                    linger hard{1, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                    // Skips SSL_shutdown, so no TLS closing message goes out ahead of the reset.
                    closeCleanly = false;
                    break;
                }
                case Action::Hang: {
                    writeAll(ssl, action.bytes);  // the part of a reply sent before it stalls
                    std::unique_lock lock(mutex_);
                    // Waiting releases the mutex, so requests() and handshakes() still work during
                    // a hang. Later clients stay in the listen queue until the destructor ends the
                    // wait.
                    stopping_.wait(lock, [this] { return stop_; });
                    break;
                }
            }
        }
    }
    if (closeCleanly) {
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
}

}  // namespace bmr::test
