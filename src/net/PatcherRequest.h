#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/Curl.h"
#include "net/PatcherHttpClient.h"
#include "net/TrickleMeter.h"

namespace bmr::net {

// One transfer of the patcher's client on a given easy handle: its settings and the
// state its callbacks touch. Blocking (perform) or driven by a multi handle (begin, then
// end with the result curl gave).
class PatcherRequest {
public:
    // keptConnections: how many idle connections the handle's cache keeps alive.
    // line: the client's transfers together, for the trickle floor.
    PatcherRequest(const PatcherClientOptions& options, CURLSH* share, CurlHandle& handle, const std::string& url,
                   long keptConnections, SharedLine& line, const TrustStore& trust);
    ~PatcherRequest();
    PatcherRequest(const PatcherRequest&) = delete;
    PatcherRequest& operator=(const PatcherRequest&) = delete;

    CurlHandle& handle() { return handle_; }

    void perform(std::function<void(std::string_view)> onPiece, std::uint64_t maxBytes,
                 std::function<void(const BodyStart&)> onStart = {});
    void begin(std::function<void(std::string_view)> onPiece, std::uint64_t maxBytes,
               std::function<void(const BodyStart&)> onStart = {});
    // Throws what the transfer ended with: a callback's exception, or a CurlError.
    void end(CURLcode code);

    const std::optional<std::string>& contentLength() const { return contentLength_; }

private:
    void start();
    static size_t onWrite(char* data, size_t size, size_t count, void* userdata);
    static size_t onHeader(char* data, size_t size, size_t count, void* userdata);
    static int onProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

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
    const PatcherClientOptions& options_;
    const RequestLimits limits_;
    TrickleMeter meter_;
    std::exception_ptr pieceError_;
    std::optional<std::string> contentLength_;
    std::optional<std::string> contentRange_;
};

}  // namespace bmr::net
