/*
 * Runs an HTTPS server on a thread of its own: the constructor rejects an unusable certificate,
 * start() binds before the thread begins to listen, and stop() ends the loop and joins it.
 */
#include "support/TlsServer.h"

#include <stdexcept>

#include "platform/Process.h"

namespace bmr::test {

TlsServer::TlsServer(const TestCA& ca) : server_(ca.serverCertPath().c_str(), ca.serverKeyPath().c_str()) {
    if (!server_.is_valid()) {
        throw std::runtime_error("TLS test server could not load its certificate");
    }
}

TlsServer::~TlsServer() { stop(); }

void TlsServer::start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("TLS test server could not bind");
    }
    thread_ = std::thread([this] {
        platform::setCurrentThreadName("TestTlsServer");
        server_.listen_after_bind();
    });
    // Requests are accepted from the bind on; running only tells when listen() took over.
    while (!server_.is_running()) {
        std::this_thread::yield();
    }
}

void TlsServer::stop() {
    // Not joinable means no thread was started or it was already joined, so stop() may be called
    // again, as the destructor does.
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

}  // namespace bmr::test
