#pragma once

#include <httplib.h>

#include <string>
#include <thread>

#include "support/TestCA.h"

namespace bmr::test {

// An HTTPS server on 127.0.0.1 with a free port, serving with the test CA's
// certificate for "localhost". Routes are added on server() before start().
class TlsServer {
public:
    explicit TlsServer(const TestCA& ca);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    httplib::SSLServer& server() { return server_; }
    void start();
    void stop();
    int port() const { return port_; }
    // https://localhost:PORT, so that the host name matches the certificate.
    std::string baseUrl() const { return "https://localhost:" + std::to_string(port_); }

private:
    httplib::SSLServer server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace bmr::test
