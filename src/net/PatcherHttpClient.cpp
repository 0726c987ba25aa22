#include "net/PatcherHttpClient.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "common/OutsideJson.h"
#include "net/Curl.h"
#include "net/BodyPrefetch.h"
#include "net/HeadBatch.h"
#include "net/PatcherRequest.h"

namespace bmr::net {

PatcherHttpClient::PatcherHttpClient(PatcherClientOptions options)
    : options_(std::move(options)), share_(curl_share_init()), line_(options_.trickleWindow, TrickleMeter::Clock::now()),
      trust_(options_.caBundle) {
    globalInit();
    if (share_ == nullptr) {
        throw std::bad_alloc();
    }
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &PatcherHttpClient::lockShare);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &PatcherHttpClient::unlockShare);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    // Not CURL_LOCK_DATA_CONNECT: a connection cache shared by concurrent threads is
    // unsupported by libcurl and crashes now and then; each handle keeps its own.
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

// Closing in the destructor's body means the mutexes still exist while the handles and the share
// are being released.
PatcherHttpClient::~PatcherHttpClient() { close(); }

// One mutex per kind of shared data, so DNS lookups do not wait for TLS sessions. The access
// argument is ignored: readers lock exclusively as well.
void PatcherHttpClient::lockShare(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<PatcherHttpClient*>(self)->shareLocks_.at(static_cast<std::size_t>(data)).lock();
}

void PatcherHttpClient::unlockShare(CURL*, curl_lock_data data, void* self) {
    static_cast<PatcherHttpClient*>(self)->shareLocks_.at(static_cast<std::size_t>(data)).unlock();
}

void PatcherHttpClient::close() {
    std::unique_lock lock(lifetime_);
    if (!closed_) {
        closed_ = true;
        prefetch_.reset();
        {
            // The handles leave the share before it goes.
            std::lock_guard guard(handlesLock_);
            handles_.clear();
        }
        curl_share_cleanup(share_);
        share_ = nullptr;
    }
}

std::size_t PatcherHttpClient::handleCount() const {
    std::lock_guard guard(handlesLock_);
    return handles_.size();
}

// The reference stays good after the map's lock is released: the handle lives behind a unique_ptr,
// and only close removes entries. The caller must therefore hold lifetime_.
CurlHandle& PatcherHttpClient::handleOfThisThread() {
    std::lock_guard guard(handlesLock_);
    // A thread id can be reused once its thread has ended; the handle then passes to
    // the new thread, never to two threads at once.
    auto& slot = handles_[std::this_thread::get_id()];
    // New for this thread, or left empty when an earlier attempt to create the handle threw.
    if (!slot) {
        slot = std::make_unique<CurlHandle>();
    }
    return *slot;
}

void PatcherHttpClient::perform(Kind kind, const std::string& url,
                                const std::function<void(std::string_view)>& onPiece, std::uint64_t maxBytes,
                                HeadReply* head, std::uint64_t from,
                                const std::function<void(const BodyStart&)>& onStart) {
    std::shared_lock lock(lifetime_);
    if (closed_) {
        throw CurlError(CURLE_FAILED_INIT, "the patcher's HTTP client is closed");
    }
    // The range asked for, when a cut download continues; curl copies it when it is set.
    std::string rangeText;
    PatcherRequest request(options_, share_, handleOfThisThread(), url, keptConnections_.load(), line_,
                           trust_);
    switch (kind) {
        case Kind::Head:
            request.handle().set(CURLOPT_NOBODY, 1L);
            break;
        case Kind::Body:
            request.handle().set(CURLOPT_HTTPGET, 1L);
            if (from > 0) {
                rangeText = std::to_string(from) + "-";
                request.handle().set(CURLOPT_RANGE, rangeText.c_str());
            }
            break;
        case Kind::Document:
            request.handle().set(CURLOPT_HTTPGET, 1L);
            restrictDocumentRedirects(request.handle(), url);
            break;
    }
    request.perform(onPiece, maxBytes, onStart);
    if (head != nullptr) {
        head->contentLength = request.contentLength();
    }
}

RequestLimits requestLimitsOf(const PatcherClientOptions& options) {
    return {options.connectTimeoutMs, options.stallSeconds, options.trickleWindow, options.trickleMinBytes()};
}

RequestLimits PatcherHttpClient::requestLimits() const { return requestLimitsOf(options_); }

nlohmann::ordered_json PatcherHttpClient::getJson(const std::string& url, std::uint64_t maxBytes) {
    std::string body;
    // Collects the whole body before parsing, so maxBytes also bounds the memory used for it.
    perform(Kind::Document, url, [&body](std::string_view piece) { body.append(piece); }, maxBytes, nullptr);
    try {
        return parseOutsideJson(body);
    } catch (const NotJsonError& e) {
        throw FormatError("reply from " + url + " is not JSON: " + e.what());
    }
}

std::unique_ptr<HeadBatch> PatcherHttpClient::headBatch(std::vector<HeadJob> jobs, unsigned perMirror) {
    std::shared_lock lock(lifetime_);
    if (closed_) {
        throw CurlError(CURLE_FAILED_INIT, "the patcher's HTTP client is closed");
    }
    return std::make_unique<HeadBatch>(options_, share_, line_, trust_, std::move(jobs), perMirror);
}

void PatcherHttpClient::startPrefetch(unsigned inFlight, unsigned ahead) {
    std::shared_lock lock(lifetime_);
    if (!closed_) {
        prefetch_ = std::make_unique<BodyPrefetch>(options_, share_, line_, trust_, keptConnections_.load(), inFlight,
                                                   ahead);
    }
}

void PatcherHttpClient::prefetch(const std::string& url, std::uint64_t maxBytes) {
    if (prefetch_) {
        prefetch_->add(url, maxBytes);
    }
}

void PatcherHttpClient::releasePrefetch(const std::string& url) {
    if (prefetch_) {
        prefetch_->release(url);
    }
}

void PatcherHttpClient::stopPrefetch() { prefetch_.reset(); }

void PatcherHttpClient::expectHosts(std::size_t hosts) {
    keptConnections_ = std::max(5L, static_cast<long>(hosts));
}

HeadReply PatcherHttpClient::head(const std::string& url) {
    HeadReply reply;
    // No onPiece is needed because a HEAD reply has no body.
    perform(Kind::Head, url, {}, 0, &reply);
    return reply;
}

void PatcherHttpClient::getStreamed(const std::string& url, const std::function<void(std::string_view)>& onPiece,
                                    std::uint64_t maxBytes) {
    {
        std::shared_lock lock(lifetime_);
        if (!closed_ && prefetch_ && prefetch_->deliver(url, onPiece, maxBytes)) {
            return;
        }
    }
    perform(Kind::Body, url, onPiece, maxBytes, nullptr);
}

// With from 0 no range is sent, but onStart is still called before the first piece.
void PatcherHttpClient::getStreamedFrom(const std::string& url, std::uint64_t from,
                                        const std::function<void(const BodyStart&)>& onStart,
                                        const std::function<void(std::string_view)>& onPiece,
                                        std::uint64_t maxBytes) {
    perform(Kind::Body, url, onPiece, maxBytes, nullptr, from, onStart);
}

}  // namespace bmr::net
