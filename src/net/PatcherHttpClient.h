#pragma once

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/Curl.h"
#include "net/TrickleMeter.h"

namespace bmr::net {

class BodyPrefetch;
class HeadBatch;
struct HeadJob;

// Service documents (mirror list, manifest) are small; anything bigger is a broken or hostile server.
inline constexpr std::uint64_t MAX_DOCUMENT_BYTES = 64u << 20;

struct PatcherClientOptions {
    std::string userAgent;
    std::string caBundle;  // PEM file of extra trusted roots; empty for none
    long connectTimeoutMs = 5000;
    long stallSeconds = 5;  // a transfer that receives nothing for this long is abandoned
    // A transfer that averages less than trickleMinBytesPerSecond over any trickleWindow is
    // abandoned: each gap of a trickling server can stay under the stall limit, and a body
    // announced as huge would otherwise hold the run (and the player's sign-in) for as long
    // as its server likes. A real slow connection of a few KiB/s passes.
    std::chrono::milliseconds trickleWindow{60000};
    std::uint64_t trickleMinBytesPerSecond = 1024;
    std::uint64_t trickleMinBytes() const {
        return trickleMinBytesPerSecond * static_cast<std::uint64_t>(trickleWindow.count()) / 1000;
    }
};

// What ends a request before its reply is complete, the same for every request. Nothing
// bounds a request's whole length: on a slow line the mirror list, the manifest and a file
// take as long as they need while they keep above the trickle floor, and the size caps end
// a body that never ends.
struct RequestLimits {
    long connectTimeoutMs = 0;
    long stallSeconds = 0;
    std::chrono::milliseconds trickleWindow{0};
    std::uint64_t trickleMinBytes = 0;
    bool operator==(const RequestLimits&) const = default;
};

RequestLimits requestLimitsOf(const PatcherClientOptions& options);

// What the final reply of a streamed GET says about the part of the body it carries.
struct BodyStart {
    long status = 0;
    std::optional<std::string> contentRange;  // raw, trimmed; absent when it sent none
};

struct HeadReply {
    // The raw Content-Length of the final reply (after redirects); absent when it sent none.
    std::optional<std::string> contentLength;
};

// The one client of a patch run, used from every patch worker at once. libcurl does
// not support one connection cache used by concurrent threads, so each thread gets an
// easy handle of its own, kept for all its requests (and so its connections stay
// alive between them); only DNS answers and TLS sessions are shared between threads.
//
// Every request speaks HTTP/1.1, follows at most 5 redirects (http and https only; for
// getJson never from https to http), verifies certificates and host names, and reports
// as TransportError (CurlError): no connection, a time-out, a stall or trickle, a broken
// transfer, a status of 400 or above, or a body over its size cap.
class PatcherHttpClient {
public:
    explicit PatcherHttpClient(PatcherClientOptions options);
    ~PatcherHttpClient();
    PatcherHttpClient(const PatcherHttpClient&) = delete;
    PatcherHttpClient& operator=(const PatcherHttpClient&) = delete;

    // The whole body parsed as JSON, object members in document order. A body that is not
    // JSON throws FormatError.
    nlohmann::ordered_json getJson(const std::string& url, std::uint64_t maxBytes = MAX_DOCUMENT_BYTES);

    HeadReply head(const std::string& url);

    // Delivers the body piece by piece as it arrives. An exception thrown by onPiece
    // aborts the transfer and is rethrown unchanged. maxBytes 0 means no cap.
    void getStreamed(const std::string& url, const std::function<void(std::string_view)>& onPiece,
                     std::uint64_t maxBytes = 0);
    // The same, asking for the body from byte `from` on ("Range: bytes=from-"). The server
    // may answer with the whole body instead: onStart sees the final reply's status and
    // Content-Range once, before the first piece (for an empty body, when it has ended),
    // and may throw to abort, like onPiece.
    void getStreamedFrom(const std::string& url, std::uint64_t from,
                         const std::function<void(const BodyStart&)>& onStart,
                         const std::function<void(std::string_view)>& onPiece, std::uint64_t maxBytes = 0);

    // Sends these HEAD requests ahead, at most perMirror at once to each mirror, on the
    // client's settings; the batch must end before close.
    std::unique_ptr<HeadBatch> headBatch(std::vector<HeadJob> jobs, unsigned perMirror);

    // Releases every handle and the share; later requests fail with TransportError.
    void close();

    // Bodies fetched ahead of the threads that will stream them (getStreamed with the same
    // address and cap): inFlight at once, at most `ahead` not yet released. Started and
    // stopped while no request runs.
    void startPrefetch(unsigned inFlight, unsigned ahead);
    void prefetch(const std::string& url, std::uint64_t maxBytes);
    void releasePrefetch(const std::string& url);
    void stopPrefetch();

    // The hosts a thread may talk to in turn (the site and every mirror): each handle
    // keeps a connection alive to every one of them instead of curl's default five.
    void expectHosts(std::size_t hosts);

    // Easy handles made so far: one per thread that has sent a request.
    std::size_t handleCount() const;

    RequestLimits requestLimits() const;

private:
    enum class Kind { Head, Body, Document };
    void perform(Kind kind, const std::string& url, const std::function<void(std::string_view)>& onPiece,
                 std::uint64_t maxBytes, HeadReply* head, std::uint64_t from = 0,
                 const std::function<void(const BodyStart&)>& onStart = {});
    CurlHandle& handleOfThisThread();
    static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlockShare(CURL*, curl_lock_data data, void* self);

    PatcherClientOptions options_;
    CURLSH* share_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks_;
    // A handle is only ever used by the thread it is filed under; the map itself is
    // guarded because threads add theirs concurrently.
    mutable std::mutex handlesLock_;
    std::map<std::thread::id, std::unique_ptr<CurlHandle>> handles_;
    // Requests hold it shared; close takes it exclusively so that no handle or share is
    // released under a running transfer.
    std::shared_mutex lifetime_;
    bool closed_ = false;
    std::atomic<long> keptConnections_{5};
    SharedLine line_;
    TrustStore trust_;
    std::unique_ptr<BodyPrefetch> prefetch_;
};

}  // namespace bmr::net
