#include "net/Curl.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <new>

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
    curl_slist* next = curl_slist_append(list_, header.c_str());
    if (next == nullptr) {
        throw std::bad_alloc();
    }
    list_ = next;
}

namespace {

CURLcode addExtraRoots(CURL* /*curl*/, void* sslctx, void* userdata) {
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    const auto* bundle = static_cast<const std::string*>(userdata);
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    if (X509_STORE_load_file(store, bundle->c_str()) != 1) {
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

}  // namespace

void configureTls(CurlHandle& handle, const std::string& caBundle) {
    // caBundle must outlive the transfer: callers pass a settings member.
    handle.set(CURLOPT_SSL_VERIFYPEER, 1L);
    handle.set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundle.empty()) {
        // The extra roots are added to the store that already holds the system's roots.
        handle.set(CURLOPT_SSL_CTX_FUNCTION, &addExtraRoots);
        handle.set(CURLOPT_SSL_CTX_DATA, const_cast<void*>(static_cast<const void*>(&caBundle)));
        // curl caches the CA store across handles; the extra roots must not leak into a
        // handle that was configured without them, nor be missing from one that was.
        handle.set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
    }
}

void restrictProtocols(CurlHandle& handle) {
    handle.set(CURLOPT_PROTOCOLS_STR, "http,https");
    handle.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

void restrictDocumentRedirects(CurlHandle& handle, std::string_view url) {
    restrictProtocols(handle);
    constexpr std::string_view secure = "https:";
    const bool startsSecure =
        url.size() >= secure.size() && std::equal(secure.begin(), secure.end(), url.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        });
    if (startsSecure) {
        handle.set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
}

}  // namespace bmr::net
