#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "common/Errors.h"

namespace bmr::net {

// Must run once before any thread starts (curl_global_init is not thread-safe).
void globalInit();

// RAII owner of one easy handle.
class CurlHandle {
public:
    CurlHandle();
    ~CurlHandle();
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;
    CURL* get() const { return handle_; }

    template <typename T>
    void set(CURLoption option, T value) {
        check(curl_easy_setopt(handle_, option, value), "setting a transfer option");
    }

    static void check(CURLcode code, const char* what);

private:
    CURL* handle_;
};

// RAII owner of a header list.
class HeaderList {
public:
    HeaderList() = default;
    ~HeaderList();
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    void append(const std::string& header);
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

// A request that could not be carried out, with curl's result code.
class CurlError : public TransportError {
public:
    CurlError(CURLcode code, const std::string& message) : TransportError(message), code_(code) {}
    const char* kindName() const noexcept override { return "TransportError"; }
    CURLcode code() const noexcept { return code_; }

private:
    CURLcode code_;
};

// Whether the trust store curl parsed for one connection may serve the next ones.
// PerHandle: a handle may be configured later with other roots (curl keeps the store per
// multi handle, and so across the requests of one easy handle). Shared: every request
// made through the handle, and through every handle of the same multi, trusts the same
// roots, so the system's bundle is parsed once instead of at every new connection.
enum class TrustStoreCache { PerHandle, Shared };

// Verifies certificate and host name, and trusts the roots of caBundle (a PEM file):
// on top of the system's trust store with OpenSSL, instead of it with Windows' Schannel.
void configureTls(CurlHandle& handle, const std::string& caBundle, TrustStoreCache cache = TrustStoreCache::PerHandle);

// The roots every connection of one client trusts, parsed once for all its threads and
// connections: the system's and those of caBundle, as configureTls gives them. curl 7.88
// keeps a parsed store per multi handle only, so a run with a dozen threads and batches
// would otherwise parse the system's bundle a dozen times or more.
class TrustStore {
public:
    explicit TrustStore(std::string caBundle);
    ~TrustStore();
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;
    const std::string& caBundle() const { return caBundle_; }

private:
    friend void configureTls(CurlHandle& handle, const TrustStore& trust);
    std::string caBundle_;
    void* native_ = nullptr;  // OpenSSL's X509_STORE; none with Schannel
    bool unusable_ = false;   // the extra roots could not be read
};

// The same verification as configureTls with the store's bundle, from the parsed store.
void configureTls(CurlHandle& handle, const TrustStore& trust);

// Allows only http and https, also for redirects.
void restrictProtocols(CurlHandle& handle);

// For documents the launcher trusts as they come (mirror list, manifest, launcher
// descriptor, news page): a redirect must not hand an https address over to plain http,
// where anyone on the path could rewrite them. From an https address redirects are
// followed to https only; an http address configured or listed on purpose stays usable.
void restrictDocumentRedirects(CurlHandle& handle, std::string_view url);

}  // namespace bmr::net
