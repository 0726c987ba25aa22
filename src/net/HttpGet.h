#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "net/Curl.h"

namespace bmr::net {

struct GetOptions {
    std::string caBundle;
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::milliseconds totalTimeout{30000};
    long maxRedirects = 5;
    std::size_t maxBodyBytes = 16u << 20;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// A reply whose status line arrived but whose body broke off (not by a time-out).
class IncompleteReplyError : public CurlError {
public:
    IncompleteReplyError(CURLcode code, long status, const std::string& message)
        : CurlError(code, message), status_(status) {}
    long status() const noexcept { return status_; }

private:
    long status_;
};

// A plain GET: redirects followed (never from https to http), no launcher headers,
// certificate and host name verified. Throws CurlError when no reply arrives,
// on a time-out or when the body exceeds maxBodyBytes, IncompleteReplyError when the
// body breaks off after the status; any status is returned.
HttpResponse httpGet(const std::string& url, const GetOptions& options);

}  // namespace bmr::net
