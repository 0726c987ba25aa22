/*
 * Fetches a document with one blocking transfer on a handle of its own. curl passes the body piece
 * by piece to a callback that enforces the size limit, and the outcome is then sorted into a
 * response or one of two exceptions.
 */
#include "net/HttpGet.h"

#include "net/Curl.h"

namespace bmr::net {
namespace {

struct Sink {
    std::string* body;
    std::size_t limit;
    bool overflow = false;
};

size_t collect(char* data, size_t size, size_t count, void* userdata) {
    auto* sink = static_cast<Sink*>(userdata);
    const size_t n = size * count;
    // curl does not enforce a size limit on bodies of unknown length; count here.
    if (sink->body->size() + n > sink->limit) {
        // Returning fewer bytes than received makes curl abort the transfer; the flag records why.
        // A body of exactly the limit still passes.
        sink->overflow = true;
        return 0;
    }
    sink->body->append(data, n);
    return n;
}

}  // namespace

HttpResponse httpGet(const std::string& url, const GetOptions& options) {
    CurlHandle handle;
    HttpResponse response;
    Sink sink{&response.body, options.maxBodyBytes};
    handle.set(CURLOPT_URL, url.c_str());
    handle.set(CURLOPT_HTTPGET, 1L);
    handle.set(CURLOPT_FOLLOWLOCATION, 1L);
    handle.set(CURLOPT_MAXREDIRS, options.maxRedirects);
    restrictDocumentRedirects(handle, url);
    configureTls(handle, options.caBundle);
    handle.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    handle.set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeout.count()));
    handle.set(CURLOPT_WRITEFUNCTION, &collect);
    handle.set(CURLOPT_WRITEDATA, &sink);
    const CURLcode code = curl_easy_perform(handle.get());
    // Tested before the result code, which would only report a write error.
    if (sink.overflow) {
        throw CurlError(CURLE_FILESIZE_EXCEEDED, "reply from " + url + " exceeds " +
                                                     std::to_string(options.maxBodyBytes) + " bytes");
    }
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &response.status);
    // A connection lost after a 200 line ends here. A time-out is left to the plain CurlError
    // below, even if a status had arrived.
    if (code != CURLE_OK && code != CURLE_OPERATION_TIMEDOUT && response.status != 0) {
        throw IncompleteReplyError(code, response.status, curl_easy_strerror(code));
    }
    if (code != CURLE_OK) {
        throw CurlError(code, curl_easy_strerror(code));
    }
    return response;
}

}  // namespace bmr::net
