#include "net/PatcherHttpClient.h"

#include <exception>
#include <new>
#include <utility>

#include "common/Ascii.h"
#include "common/OutsideJson.h"
#include "net/Curl.h"
#include "net/TrickleMeter.h"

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

// One transfer on the calling thread's handle: the state its callbacks touch.
class PatcherHttpClient::Request {
public:
    Request(PatcherHttpClient& client, CurlHandle& handle, const std::string& url)
        : url_(url),
          handle_(handle),
          limits_(client.requestLimits()),
          meter_(limits_.trickleWindow, limits_.trickleMinBytes, TrickleMeter::Clock::now()) {
        // Back to defaults, keeping the handle's live connections, DNS cache, TLS
        // sessions and share: nothing of the previous request's settings survives.
        curl_easy_reset(handle_.get());
        handle_.set(CURLOPT_NOSIGNAL, 1L);
        userAgent_.append("user-agent: " + client.options_.userAgent);
        handle_.set(CURLOPT_URL, url.c_str());
        handle_.set(CURLOPT_SHARE, client.share_);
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
        configureTls(handle_, client.options_.caBundle);
        handle_.set(CURLOPT_ERRORBUFFER, errorBuffer_.data());
        handle_.set(CURLOPT_WRITEFUNCTION, &Request::onWrite);
        handle_.set(CURLOPT_WRITEDATA, this);
        handle_.set(CURLOPT_HEADERFUNCTION, &Request::onHeader);
        handle_.set(CURLOPT_HEADERDATA, this);
        // Called at least once a second, also while nothing arrives.
        handle_.set(CURLOPT_XFERINFOFUNCTION, &Request::onProgress);
        handle_.set(CURLOPT_XFERINFODATA, this);
        handle_.set(CURLOPT_NOPROGRESS, 0L);
    }

    ~Request() {
        // The handle outlives this request: leave it no pointer into it. Signals stay
        // off, since closing a connection later can write to a socket the peer closed.
        curl_easy_reset(handle_.get());
        curl_easy_setopt(handle_.get(), CURLOPT_NOSIGNAL, 1L);
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    CurlHandle& handle() { return handle_; }

    void perform(std::function<void(std::string_view)> onPiece, std::uint64_t maxBytes,
                 std::function<void(const BodyStart&)> onStart = {}) {
        onPiece_ = std::move(onPiece);
        onStart_ = std::move(onStart);
        maxBytes_ = maxBytes;
        if (maxBytes > 0) {
            handle_.set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
        }
        const CURLcode code = curl_easy_perform(handle_.get());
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

    const std::optional<std::string>& contentLength() const { return contentLength_; }

private:
    // Tells onStart, once, what the final reply carries.
    void start() {
        if (started_ || !onStart_) {
            return;
        }
        started_ = true;
        BodyStart reply;
        curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &reply.status);
        reply.contentRange = contentRange_;
        onStart_(reply);
    }

    static size_t onWrite(char* data, size_t size, size_t count, void* userdata) {
        auto* self = static_cast<Request*>(userdata);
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

    static size_t onHeader(char* data, size_t size, size_t count, void* userdata) {
        auto* self = static_cast<Request*>(userdata);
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

    static int onProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<Request*>(userdata);
        if (self->meter_.starved(TrickleMeter::Clock::now())) {
            self->trickled_ = true;
            return 1;
        }
        return 0;
    }

    std::string url_;
    CurlHandle& handle_;
    HeaderList userAgent_;
    std::array<char, CURL_ERROR_SIZE> errorBuffer_{};
    std::function<void(std::string_view)> onPiece_;
    std::function<void(const BodyStart&)> onStart_;
    bool started_ = false;
    std::uint64_t maxBytes_ = 0;
    std::uint64_t received_ = 0;
    bool overflow_ = false;
    bool trickled_ = false;
    const RequestLimits limits_;
    TrickleMeter meter_;
    std::exception_ptr pieceError_;
    std::optional<std::string> contentLength_;
    std::optional<std::string> contentRange_;
};

PatcherHttpClient::PatcherHttpClient(PatcherClientOptions options)
    : options_(std::move(options)), share_(curl_share_init()) {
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

PatcherHttpClient::~PatcherHttpClient() { close(); }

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

CurlHandle& PatcherHttpClient::handleOfThisThread() {
    std::lock_guard guard(handlesLock_);
    // A thread id can be reused once its thread has ended; the handle then passes to
    // the new thread, never to two threads at once.
    auto& slot = handles_[std::this_thread::get_id()];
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
    Request request(*this, handleOfThisThread(), url);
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

RequestLimits PatcherHttpClient::requestLimits() const {
    return {options_.connectTimeoutMs, options_.stallSeconds, options_.trickleWindow, options_.trickleMinBytes()};
}

nlohmann::ordered_json PatcherHttpClient::getJson(const std::string& url, std::uint64_t maxBytes) {
    std::string body;
    perform(Kind::Document, url, [&body](std::string_view piece) { body.append(piece); }, maxBytes, nullptr);
    try {
        return parseOutsideJson(body);
    } catch (const NotJsonError& e) {
        throw FormatError("reply from " + url + " is not JSON: " + e.what());
    }
}

HeadReply PatcherHttpClient::head(const std::string& url) {
    HeadReply reply;
    perform(Kind::Head, url, {}, 0, &reply);
    return reply;
}

void PatcherHttpClient::getStreamed(const std::string& url, const std::function<void(std::string_view)>& onPiece,
                                    std::uint64_t maxBytes) {
    perform(Kind::Body, url, onPiece, maxBytes, nullptr);
}

void PatcherHttpClient::getStreamedFrom(const std::string& url, std::uint64_t from,
                                        const std::function<void(const BodyStart&)>& onStart,
                                        const std::function<void(std::string_view)>& onPiece,
                                        std::uint64_t maxBytes) {
    perform(Kind::Body, url, onPiece, maxBytes, nullptr, from, onStart);
}

}  // namespace bmr::net
