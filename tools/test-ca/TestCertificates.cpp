/*
 * Generates a fresh certificate authority and a server certificate for localhost signed by it,
 * then stores both certificates and the server's key as PEM files. The authority is built first,
 * because its certificate and key form the signer passed in for the server's. The authority's own
 * private key is never written, so no further certificates can be issued from it after the call
 * returns. Any checked step that fails throws, and the OpenSSL objects held by smart pointers are
 * released on the way out.
 */
#include "TestCertificates.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace bmr::test {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

void require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test CA: ") + what);
    }
}

KeyPtr newKey(KeyType type) {
    // RSA, not ECDSA, wherever Wine checks the chain: its crypt32 joins an ECDSA
    // signature's r and s without padding them to the curve's size, so the one signature
    // in 128 with a shorter r or s fails. An RSA signature is always as long as the key.
    KeyPtr key(type == KeyType::Rsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048))
                                    : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    require(key != nullptr, "key generation");
    return key;
}

// The value uses OpenSSL's configuration syntax, where a leading "critical," marks the extension
// critical. The context supplies the certificates from which "hash" and "keyid" are computed.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    require(ext != nullptr, "extension");
    // X509_add_ext stores a copy, so ext still has to be freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A random serial: a CA made again under the same name must not reuse its serials, which
// some clients refuse as a forgery.
void setRandomSerial(X509* cert) {
    BignumPtr serial(BN_new());
    // 63 bits with the top one set give a value from 2^62 to 2^63 - 1, so the serial is positive,
    // never zero and fits in eight bytes.
    require(serial != nullptr && BN_rand(serial.get(), 63, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1, "serial");
    require(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr, "serial");
}

struct Signer {
    X509* cert;  // null: the certificate signs itself
    EVP_PKEY* key;
};

CertPtr makeCert(EVP_PKEY* key, const std::string& commonName, Signer signer, int days, bool isCa,
                 const CertificateRequest& request) {
    CertPtr cert(X509_new());
    require(cert != nullptr, "certificate");
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    setRandomSerial(cert.get());
    // Starts an hour in the past, so that a client whose clock runs slightly behind accepts the
    // certificate at once.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(days) * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    // A self-signed certificate is its own issuer, so its subject must already be filled in when
    // the name is copied below.
    X509* issuer = signer.cert != nullptr ? signer.cert : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
    // For the authority this must be present before the server certificate is made, whose "keyid"
    // is copied from the issuer's subject key identifier.
    addExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
    if (isCa) {
        addExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid");
        addExtension(cert.get(), issuer, NID_basic_constraints, "CA:FALSE");
        addExtension(cert.get(), issuer, NID_key_usage,
                     request.keyType == KeyType::Rsa ? "critical,digitalSignature,keyEncipherment"
                                                     : "critical,digitalSignature");
        addExtension(cert.get(), issuer, NID_subject_alt_name, request.serverNames);
        addExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last, since the signature covers every field set above.
    require(X509_sign(cert.get(), signer.key != nullptr ? signer.key : key, EVP_sha256()) > 0, "signing");
    return cert;
}

void writeFile(const std::filesystem::path& path, mode_t mode, const std::function<int(FILE*)>& write) {
    // A mode applies only when a file is created; an old file left in place would keep its own.
    std::filesystem::remove(path);
    // fopen asks for 0666, and the mask removes the rest: for mode 0600 it is 0177, leaving 0600.
    // The mask belongs to the whole process, so it is restored right after the open.
    const mode_t before = ::umask(static_cast<mode_t>(~mode & 0777));
    FILE* f = std::fopen(path.c_str(), "w");
    ::umask(before);
    require(f != nullptr, "open output");
    const int ok = write(f);
    // fclose runs first, so the file is closed even when write failed, and errors from flushing
    // buffered data count too.
    require(std::fclose(f) == 0 && ok == 1, "write PEM");
}

}  // namespace

// The directory must already exist; nothing here creates it.
void writeCertificates(const std::filesystem::path& dir, const CertificateRequest& request) {
    require(request.days > 0, "days");
    KeyPtr caKey = newKey(request.keyType);
    CertPtr caCert = makeCert(caKey.get(), request.caName, {nullptr, nullptr}, request.days, true, request);
    KeyPtr serverKey = newKey(request.keyType);
    CertPtr serverCert =
        makeCert(serverKey.get(), "localhost", {caCert.get(), caKey.get()}, request.days, false, request);

    writeFile(dir / "ca.pem", 0644, [&](FILE* f) { return PEM_write_X509(f, caCert.get()); });
    writeFile(dir / "server.pem", 0644, [&](FILE* f) { return PEM_write_X509(f, serverCert.get()); });
    // The key is readable by its owner only, as a server's key should be.
    writeFile(dir / "server.key", 0600,
              [&](FILE* f) { return PEM_write_PrivateKey(f, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr); });
}

}  // namespace bmr::test
