#pragma once

#include <openssl/ssl.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestCA.h"

namespace bmr::test {

// A raw TLS server on 127.0.0.1 that answers its connections one after another
// from a script, and records every request exactly as it arrived. For faults a
// ready-made HTTP server cannot produce: an empty or non-HTTP reply, a reset, a
// server that never answers.
class ScriptedTlsServer {
public:
    struct Action {
        enum Kind { Send, CloseSilently, Reset, Hang };
        Kind kind = Send;
        std::string bytes;  // Send: written, then the connection closes; Hang: written, then silence
    };
    static Action reply(int status, const std::string& body);
    static Action json(const std::string& body) { return reply(200, body); }
    static Action raw(std::string bytes) { return {Action::Send, std::move(bytes)}; }
    static Action closeSilently() { return {Action::CloseSilently, {}}; }
    static Action reset() { return {Action::Reset, {}}; }
    static Action hang(std::string sentFirst = {}) { return {Action::Hang, std::move(sentFirst)}; }

    struct Request {
        std::string head;  // request line and headers, up to and including the blank line
        std::string body;
    };

    // Connections past the end of the script are closed without a reply.
    ScriptedTlsServer(const TestCA& ca, std::vector<Action> script);
    ~ScriptedTlsServer();
    ScriptedTlsServer(const ScriptedTlsServer&) = delete;
    ScriptedTlsServer& operator=(const ScriptedTlsServer&) = delete;

    int port() const { return port_; }
    std::vector<Request> requests() const;
    // Connections that completed the TLS handshake.
    int handshakes() const;

private:
    void serve();
    void handle(int fd);

    SSL_CTX* ctx_ = nullptr;
    int listenFd_ = -1;
    int port_ = 0;
    std::vector<Action> script_;  // read by the server thread only
    std::size_t next_ = 0;        // server thread only

    mutable std::mutex mutex_;
    std::condition_variable stopping_;
    bool stop_ = false;
    std::vector<Request> requests_;
    int handshakes_ = 0;

    std::thread thread_;
};

}  // namespace bmr::test
