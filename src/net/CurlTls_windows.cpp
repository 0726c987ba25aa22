// TLS set-up where curl speaks Schannel: Windows verifies against its own certificate
// store. Schannel has no way to add roots to that store for one connection: a CA bundle
// replaces the system's roots for the handles configured with it.
#include <utility>

#include "net/Curl.h"

namespace bmr::net {

// Schannel keeps no parsed store of its own to share.
void configureTls(CurlHandle& handle, const std::string& caBundle, TrustStoreCache /*cache*/) {
    handle.set(CURLOPT_SSL_VERIFYPEER, 1L);
    handle.set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Schannel checks revocation strictly by default: a revocation list that cannot be
    // fetched (an offline distribution point, a private CA without one) would fail every
    // request. A certificate that is known to be revoked is still refused.
    handle.set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    if (!caBundle.empty()) {
        handle.set(CURLOPT_CAINFO, caBundle.c_str());
    }
}

TrustStore::TrustStore(std::string caBundle) : caBundle_(std::move(caBundle)) {}

TrustStore::~TrustStore() = default;

void configureTls(CurlHandle& handle, const TrustStore& trust) { configureTls(handle, trust.caBundle()); }

}  // namespace bmr::net
