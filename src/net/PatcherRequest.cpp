#include "net/PatcherRequest.h"

#include <utility>

#include "common/Ascii.h"

namespace bmr::net {
namespace {

std::string lowerTrimmed(std::string_view s) {
    while (!s.empty() && isAsciiSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isAsciiSpace(s.back())) {
        s.remove_suffix(1);
    }
    std::string out(s);
    for (char& c : out) {
        c = asciiLower(c);
    }
    return out;
}

}  // namespace

PatcherRequest::PatcherRequest(const PatcherClientOptions& options, CURLSH* share, CurlHandle& handle,
                               const std::string& url, long keptConnections, SharedLine& line,
                               const TrustStore& trust)
    : url_(url),
      handle_(handle),
      options_(options),
      limits_(requestLimitsOf(options)),
      meter_(limits_.trickleWindow, limits_.trickleMinBytes, TrickleMeter::Clock::now(), &line) {
    // Back to defaults, keeping the handle's live connections, DNS cache, TLS
    // sessions and share: nothing of the previous request's settings survives.
    curl_easy_reset(handle_.get());
    handle_.set(CURLOPT_NOSIGNAL, 1L);
    userAgent_.append("user-agent: " + options_.userAgent);
    handle_.set(CURLOPT_URL, url.c_str());
    handle_.set(CURLOPT_SHARE, share);
    handle_.set(CURLOPT_MAXCONNECTS, keptConnections);
    handle_.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    handle_.set(CURLOPT_HTTPHEADER, userAgent_.get());
    handle_.set(CURLOPT_CONNECTTIMEOUT_MS, limits_.connectTimeoutMs);
    handle_.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    handle_.set(CURLOPT_LOW_SPEED_TIME, limits_.stallSeconds);
    handle_.set(CURLOPT_FOLLOWLOCATION, 1L);
    handle_.set(CURLOPT_MAXREDIRS, 5L);
    // An error page is not the file: a mirror that answers 404 lacks it.
    handle_.set(CURLOPT_FAILONERROR, 1L);
    restrictProtocols(handle_);
    // Every handle of the client trusts the same roots, parsed once.
    configureTls(handle_, trust);
    handle_.set(CURLOPT_ERRORBUFFER, errorBuffer_.data());
    handle_.set(CURLOPT_WRITEFUNCTION, &PatcherRequest::onWrite);
    handle_.set(CURLOPT_WRITEDATA, this);
    handle_.set(CURLOPT_HEADERFUNCTION, &PatcherRequest::onHeader);
    handle_.set(CURLOPT_HEADERDATA, this);
    // Called at least once a second, also while nothing arrives.
    handle_.set(CURLOPT_XFERINFOFUNCTION, &PatcherRequest::onProgress);
    handle_.set(CURLOPT_XFERINFODATA, this);
    handle_.set(CURLOPT_NOPROGRESS, 0L);
}

PatcherRequest::~PatcherRequest() {
    // The handle outlives this request: leave it no pointer into it. Signals stay
    // off, since closing a connection later can write to a socket the peer closed.
    curl_easy_reset(handle_.get());
    curl_easy_setopt(handle_.get(), CURLOPT_NOSIGNAL, 1L);
}

void PatcherRequest::perform(std::function<void(std::string_view)> onPiece, std::uint64_t maxBytes,
                             std::function<void(const BodyStart&)> onStart) {
    begin(std::move(onPiece), maxBytes, std::move(onStart));
    end(curl_easy_perform(handle_.get()));
}

void PatcherRequest::begin(std::function<void(std::string_view)> onPiece, std::uint64_t maxBytes,
                           std::function<void(const BodyStart&)> onStart) {
    onPiece_ = std::move(onPiece);
    onStart_ = std::move(onStart);
    maxBytes_ = maxBytes;
    if (maxBytes > 0) {
        handle_.set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    }
}

void PatcherRequest::end(CURLcode code) {
    if (!pieceError_ && code == CURLE_OK && !overflow_ && !trickled_) {
        try {
            start();
        } catch (...) {
            pieceError_ = std::current_exception();
        }
    }
    if (pieceError_) {
        std::rethrow_exception(pieceError_);
    }
    if (overflow_) {
        throw CurlError(CURLE_FILESIZE_EXCEEDED,
                        "reply from " + url_ + " exceeds " + std::to_string(maxBytes_) + " bytes");
    }
    if (trickled_) {
        throw CurlError(CURLE_OPERATION_TIMEDOUT, "transfer from " + url_ + " too slow: less than " +
                                                      std::to_string(limits_.trickleMinBytes) + " bytes in " +
                                                      std::to_string(limits_.trickleWindow.count()) + " ms");
    }
    if (code != CURLE_OK) {
        const std::string detail = errorBuffer_[0] != '\0' ? std::string(errorBuffer_.data())
                                                           : std::string(curl_easy_strerror(code));
        throw CurlError(code, detail);
    }
}

// Tells onStart, once, what the final reply carries.
void PatcherRequest::start() {
    if (started_ || !onStart_) {
        return;
    }
    started_ = true;
    BodyStart reply;
    curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    reply.contentRange = contentRange_;
    onStart_(reply);
}

size_t PatcherRequest::onWrite(char* data, size_t size, size_t count, void* userdata) {
    auto* self = static_cast<PatcherRequest*>(userdata);
    const size_t n = size * count;
    self->meter_.received(n, TrickleMeter::Clock::now());
    // curl does not enforce its own size limit on bodies of unknown length.
    if (self->maxBytes_ > 0 && self->received_ + n > self->maxBytes_) {
        self->overflow_ = true;
        return 0;
    }
    self->received_ += n;
    if (self->onPiece_) {
        try {
            self->start();
            self->onPiece_(std::string_view(data, n));
        } catch (...) {
            // Exceptions must not cross curl's C frames.
            self->pieceError_ = std::current_exception();
            return 0;
        }
    }
    return n;
}

size_t PatcherRequest::onHeader(char* data, size_t size, size_t count, void* userdata) {
    auto* self = static_cast<PatcherRequest*>(userdata);
    const size_t n = size * count;
    // Headers count as delivery too: a reply can trickle before its body starts.
    self->meter_.received(n, TrickleMeter::Clock::now());
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new reply after a redirect: only the final reply's headers count.
        self->contentLength_.reset();
        self->contentRange_.reset();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        const std::string name = lowerTrimmed(line.substr(0, colon));
        if (name == "content-length") {
            self->contentLength_ = lowerTrimmed(line.substr(colon + 1));
        } else if (name == "content-range") {
            self->contentRange_ = lowerTrimmed(line.substr(colon + 1));
        }
    }
    return n;
}

int PatcherRequest::onProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<PatcherRequest*>(userdata);
    if (self->meter_.starved(TrickleMeter::Clock::now())) {
        self->trickled_ = true;
        return 1;
    }
    return 0;
}

}  // namespace bmr::net
