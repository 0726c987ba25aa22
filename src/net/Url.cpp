/*
 * Resolves an address against a base with curl's URL parser, reporting failures as CurlError.
 */
#include "net/Url.h"

#include <curl/curl.h>

#include <memory>
#include <new>

#include "net/Curl.h"

namespace bmr::net {

std::string resolveReference(const std::string& base, const std::string& reference) {
    // Frees the URL handle on each way out, including the throws below.
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url) {
        throw std::bad_alloc();
    }
    // The base must be complete: with flags 0 curl does not guess a scheme, so "host/path" is
    // rejected.
    if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0); rc != CURLUE_OK) {
        throw CurlError(CURLE_URL_MALFORMAT, "cannot parse address " + base + ": " + curl_url_strerror(rc));
    }
    // With a base already set, curl resolves the new value as a relative reference.
    if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0); rc != CURLUE_OK) {
        throw CurlError(CURLE_URL_MALFORMAT,
                        "cannot resolve " + reference + " against " + base + ": " + curl_url_strerror(rc));
    }
    char* resolved = nullptr;
    if (const CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &resolved, 0); rc != CURLUE_OK) {
        throw CurlError(CURLE_URL_MALFORMAT, "cannot resolve " + reference + ": " + curl_url_strerror(rc));
    }
    // curl allocated this string, so it is copied first and then released with curl_free.
    std::string out(resolved);
    curl_free(resolved);
    return out;
}

}  // namespace bmr::net
