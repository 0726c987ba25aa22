#include "net/LoginConnection.h"

#include <stdexcept>

#include "net/Curl.h"

namespace bmr::net {
namespace {

struct Sink {
    std::string body;
    std::size_t limit;
    bool overflow = false;
};

size_t collect(char* data, size_t size, size_t count, void* userdata) {
    auto* sink = static_cast<Sink*>(userdata);
    const size_t n = size * count;
    if (sink->body.size() + n > sink->limit) {
        sink->overflow = true;
        return 0;
    }
    sink->body.append(data, n);
    return n;
}

std::string urlFor(const LoginEndpoint& endpoint) {
    const bool ipv6Literal = endpoint.host.find(':') != std::string::npos;
    const std::string host = ipv6Literal ? "[" + endpoint.host + "]" : endpoint.host;
    return "https://" + host + ":" + std::to_string(endpoint.port) + endpoint.target;
}

// curl's ways of saying that no HTTP status line came back once the request was out.
bool meansNoStatusLine(CURLcode code) {
    switch (code) {
        case CURLE_GOT_NOTHING:           // closed before answering
        case CURLE_WEIRD_SERVER_REPLY:    // malformed status line
        case CURLE_UNSUPPORTED_PROTOCOL:  // not HTTP at all ("HTTP/0.9 not allowed")
        case CURLE_OPERATION_TIMEDOUT:    // the reply limit passed first
            return true;
        default:
            return false;
    }
}

}  // namespace

LoginConnection::LoginConnection(LoginEndpoint endpoint) : endpoint_(std::move(endpoint)) {}

LoginConnection::~LoginConnection() = default;

void LoginConnection::post(const std::vector<std::string>& headers, const std::string& body) {
    if (posted_) {
        throw std::logic_error("a login connection carries exactly one POST");
    }
    posted_ = true;
    handle_ = std::make_unique<CurlHandle>();
    CurlHandle& handle = *handle_;

    const std::string url = urlFor(endpoint_);
    handle.set(CURLOPT_URL, url.c_str());
    handle.set(CURLOPT_PROTOCOLS_STR, "https");
    handle.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    configureTls(handle, endpoint_.caBundle);
    handle.set(CURLOPT_FOLLOWLOCATION, 0L);
    // Every POST has a connection of its own, closed once its reply is in.
    handle.set(CURLOPT_FRESH_CONNECT, 1L);
    handle.set(CURLOPT_FORBID_REUSE, 1L);
    handle.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(endpoint_.connectTimeout.count()));
    handle.set(CURLOPT_TIMEOUT_MS, static_cast<long>(endpoint_.replyTimeout.count()));

    HeaderList headerList;
    for (const std::string& header : headers) {
        headerList.append(header);
    }
    // curl would add these on its own; the account host gets only what the launcher chose.
    headerList.append("Accept:");
    headerList.append("Expect:");
    handle.set(CURLOPT_HTTPHEADER, headerList.get());

    handle.set(CURLOPT_POST, 1L);
    handle.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    handle.set(CURLOPT_POSTFIELDS, body.c_str());

    Sink sink{std::string(), endpoint_.maxBodyBytes};
    handle.set(CURLOPT_WRITEFUNCTION, &collect);
    handle.set(CURLOPT_WRITEDATA, &sink);
    char errorText[CURL_ERROR_SIZE] = {};
    handle.set(CURLOPT_ERRORBUFFER, static_cast<char*>(errorText));

    const CURLcode code = curl_easy_perform(handle.get());
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_off_t handshakeDone = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_APPCONNECT_TIME_T, &handshakeDone);
    handle.set(CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));

    // The message names the host and curl's diagnosis; never the form body.
    const auto failure = [&] {
        const std::string detail = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
        return CurlError(
            code, "login POST to " + endpoint_.host + ":" + std::to_string(endpoint_.port) + " failed: " + detail);
    };

    if (code == CURLE_OK) {
        reply_.status = status;
        reply_.body = std::move(sink.body);
        return;
    }
    if (code == CURLE_OPERATION_TIMEDOUT && handshakeDone != 0) {
        // A host that stops answering mid-reply is as good as one that never answered.
        reply_.noStatusLine = true;
        return;
    }
    if (status != 0) {
        // The status line came; the body did not, or not whole.
        reply_.status = status;
        return;
    }
    if (handshakeDone == 0 || code == CURLE_SEND_ERROR) {
        throw failure();
    }
    if (meansNoStatusLine(code)) {
        reply_.noStatusLine = true;
        return;
    }
    waitFailure_ = std::make_exception_ptr(failure());
}

LoginReply LoginConnection::readReply() {
    if (!posted_) {
        throw std::logic_error("no POST was sent on this login connection");
    }
    if (waitFailure_) {
        std::rethrow_exception(waitFailure_);
    }
    return reply_;
}

}  // namespace bmr::net
