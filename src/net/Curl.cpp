/*
 * Ties curl's handles and header lists to object lifetimes and turns failed option calls into
 * CurlError.
 */
#include "net/Curl.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "common/Ascii.h"

namespace bmr::net {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlHandle::CurlHandle() : handle_(curl_easy_init()) {
    if (handle_ == nullptr) {
        throw std::bad_alloc();
    }
    // Signals must not be used for time-outs in a threaded program.
    set(CURLOPT_NOSIGNAL, 1L);
}

CurlHandle::~CurlHandle() { curl_easy_cleanup(handle_); }

void CurlHandle::check(CURLcode code, const char* what) {
    if (code != CURLE_OK) {
        throw CurlError(code, std::string(what) + ": " + curl_easy_strerror(code));
    }
}

HeaderList::~HeaderList() { curl_slist_free_all(list_); }

void HeaderList::append(const std::string& header) {
    // The result is kept apart until checked: on failure curl returns null and leaves the old list
    // alone, which the destructor must still free.
    curl_slist* next = curl_slist_append(list_, header.c_str());
    if (next == nullptr) {
        throw std::bad_alloc();
    }
    list_ = next;
}

void restrictProtocols(CurlHandle& handle) {
    handle.set(CURLOPT_PROTOCOLS_STR, "http,https");
    handle.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

void restrictDocumentRedirects(CurlHandle& handle, std::string_view url) {
    // Goes first, since the narrower redirect rule below overwrites the one set here.
    restrictProtocols(handle);
    constexpr std::string_view secure = "https:";
    const bool startsSecure =
        url.size() >= secure.size() && std::equal(secure.begin(), secure.end(), url.begin(), [](char a, char b) {
            return a == asciiLower(b);
        });
    if (startsSecure) {
        handle.set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
}

}  // namespace bmr::net
