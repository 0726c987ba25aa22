#pragma once

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace bmr::net {

// Service documents (mirror list, manifest) are small; anything bigger is a broken or hostile server.
inline constexpr std::uint64_t MAX_DOCUMENT_BYTES = 64u << 20;

struct PatcherClientOptions {
    std::string userAgent;
    std::string caBundle;  // PEM file of extra trusted roots; empty for none
    long connectTimeoutMs = 5000;
    long stallSeconds = 5;  // a transfer that receives nothing for this long is abandoned
};

struct HeadReply {
    // The raw Content-Length of the final reply (after redirects); absent when it sent none.
    std::optional<std::string> contentLength;
};

// The one client of a patch run, used from every patch worker at once. Each request
// gets its own easy handle; connections, DNS answers and TLS sessions are shared so
// that the many HEAD requests of a run reuse connections.
//
// Every request speaks HTTP/1.1, follows at most 5 redirects (http and https only),
// verifies certificates and host names, and reports as TransportError (CurlError):
// no connection, a time-out or stall, a broken transfer, a status of 400 or above,
// or a body over its size cap.
class PatcherHttpClient {
public:
    explicit PatcherHttpClient(PatcherClientOptions options);
    ~PatcherHttpClient();
    PatcherHttpClient(const PatcherHttpClient&) = delete;
    PatcherHttpClient& operator=(const PatcherHttpClient&) = delete;

    // The whole body parsed as JSON, object members in document order.
    // A body that is not JSON throws FormatError.
    nlohmann::ordered_json getJson(const std::string& url, std::uint64_t maxBytes = MAX_DOCUMENT_BYTES);

    HeadReply head(const std::string& url);

    // Delivers the body piece by piece as it arrives. An exception thrown by onPiece
    // aborts the transfer and is rethrown unchanged. maxBytes 0 means no cap.
    void getStreamed(const std::string& url, const std::function<void(std::string_view)>& onPiece,
                     std::uint64_t maxBytes = 0);

    // Releases the shared connections; later requests fail with TransportError.
    void close();

private:
    class Request;
    static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlockShare(CURL*, curl_lock_data data, void* self);

    PatcherClientOptions options_;
    CURLSH* share_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks_;
    // Requests hold it shared; close takes it exclusively so that the share is never
    // released under a running transfer.
    std::shared_mutex lifetime_;
    bool closed_ = false;
};

}  // namespace bmr::net
