#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bmr::net {

class CurlHandle;

struct LoginEndpoint {
    std::string host;
    int port = 443;
    std::string target;    // path and query
    std::string caBundle;  // extra trusted roots (PEM); empty for none
    // Connecting includes the TLS handshake; the reply limit counts from the start of the exchange.
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::milliseconds replyTimeout{60000};
    std::size_t maxBodyBytes = 1u << 20;
};

// What came back for one POST.
struct LoginReply {
    // No HTTP status line arrived: the server closed the connection before answering,
    // answered with something that is not HTTP, or let the reply time limit pass.
    bool noStatusLine = false;
    long status = 0;
    // The whole body; nullopt when it could not be read completely.
    std::optional<std::string> body;
};

// One form POST over its own HTTPS connection (HTTP/1.1, certificate and host name
// verified). The request carries the given headers and what HTTP itself needs (Host,
// Content-Length): no Accept, no Expect, no content coding, no cookies, no redirects.
class LoginConnection {
public:
    explicit LoginConnection(LoginEndpoint endpoint);
    ~LoginConnection();
    LoginConnection(const LoginConnection&) = delete;
    LoginConnection& operator=(const LoginConnection&) = delete;

    // Connects, sends the request and takes in the reply. Throws CurlError when the
    // connection or the TLS handshake cannot be made or the request cannot be sent.
    // Can be called once.
    void post(const std::vector<std::string>& headers, const std::string& body);

    // The reply to post(). Throws CurlError for a failure while waiting that is not
    // a missing status line (a reset connection, say), and std::logic_error before post().
    LoginReply readReply();

private:
    LoginEndpoint endpoint_;
    std::unique_ptr<CurlHandle> handle_;
    bool posted_ = false;
    LoginReply reply_;
    std::exception_ptr waitFailure_;
};

}  // namespace bmr::net
