// TLS set-up where curl speaks OpenSSL: extra roots join the system's.
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <utility>

#include "net/Curl.h"

namespace bmr::net {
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

CURLcode useTrustStore(CURL* /*curl*/, void* sslctx, void* userdata) {
    // The context takes a reference: the store lives as long as any connection uses it.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslctx), static_cast<X509_STORE*>(userdata));
    return CURLE_OK;
}

CURLcode refuseUnreadableRoots(CURL* /*curl*/, void* /*sslctx*/, void* /*userdata*/) {
    return CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

TrustStore::TrustStore(std::string caBundle) : caBundle_(std::move(caBundle)) {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) {
        return;
    }
    // The roots curl itself would load: its bundle and directory, or OpenSSL's defaults.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    bool system = false;
    if (info->cainfo != nullptr) {
        system = X509_STORE_load_file(store, info->cainfo) == 1;
    }
    if (info->capath != nullptr) {
        // Looked up by name when needed: nothing is parsed now.
        system = X509_STORE_load_path(store, info->capath) == 1 || system;
    }
    if (!system) {
        X509_STORE_set_default_paths(store);
    }
    if (!caBundle_.empty() && X509_STORE_load_file(store, caBundle_.c_str()) != 1) {
        unusable_ = true;
    }
    native_ = store;
}

TrustStore::~TrustStore() { X509_STORE_free(static_cast<X509_STORE*>(native_)); }

void configureTls(CurlHandle& handle, const TrustStore& trust) {
    if (trust.native_ == nullptr) {
        configureTls(handle, trust.caBundle(), TrustStoreCache::Shared);
        return;
    }
    handle.set(CURLOPT_SSL_VERIFYPEER, 1L);
    handle.set(CURLOPT_SSL_VERIFYHOST, 2L);
    // curl loads nothing; each connection's context gets the parsed store.
    handle.set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    handle.set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    if (trust.unusable_) {
        handle.set(CURLOPT_SSL_CTX_FUNCTION, &refuseUnreadableRoots);
        return;
    }
    handle.set(CURLOPT_SSL_CTX_FUNCTION, &useTrustStore);
    handle.set(CURLOPT_SSL_CTX_DATA, trust.native_);
}

void configureTls(CurlHandle& handle, const std::string& caBundle, TrustStoreCache cache) {
    if (cache == TrustStoreCache::Shared) {
        // curl keeps a parsed store only when the roots come from a bundle file alone; with
        // a directory of roots beside it (Debian's default) every new connection parses
        // the whole bundle again. Where the build names both, the bundle holds the same
        // system roots, so the directory is left out.
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (info->cainfo != nullptr && info->capath != nullptr) {
            handle.set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
    }
    // caBundle must outlive the transfer: callers pass a settings member.
    handle.set(CURLOPT_SSL_VERIFYPEER, 1L);
    handle.set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundle.empty()) {
        // The extra roots are added to the store that already holds the system's roots.
        handle.set(CURLOPT_SSL_CTX_FUNCTION, &addExtraRoots);
        handle.set(CURLOPT_SSL_CTX_DATA, const_cast<void*>(static_cast<const void*>(&caBundle)));
        // The extra roots go into the store curl caches: they must not leak into a
        // request configured without them, nor be missing from one that was. Where all
        // requests share the roots, adding the same certificates again changes nothing.
        if (cache == TrustStoreCache::PerHandle) {
            handle.set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
        }
    }
}

}  // namespace bmr::net
