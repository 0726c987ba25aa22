// blimmerton-test-ca, the certificates the scripts give nginx for the Windows tests, the
// benchmarks and the Windows demo: Wine must be able to check them, and they must name
// what they were asked to.

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace bmr::test {
namespace {

template <typename T>
using PemPtr = std::unique_ptr<T, void (*)(T*)>;
using CertPtr = PemPtr<X509>;

template <typename T>
PemPtr<T> readPem(const std::string& path, T* (*read)(FILE*, T**, pem_password_cb*, void*), void (*release)(T*)) {
    FILE* f = std::fopen(path.c_str(), "r");
    T* value = f != nullptr ? read(f, nullptr, nullptr, nullptr) : nullptr;
    if (f != nullptr) {
        std::fclose(f);
    }
    return {value, release};
}

CertPtr readCert(const std::string& path) { return readPem<X509>(path, PEM_read_X509, X509_free); }

// Whether OpenSSL accepts server as a TLS server certificate from ca for the host (a
// name or an address).
bool verifies(X509* ca, X509* server, const std::string& host, bool isAddress) {
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    X509_STORE_add_cert(store.get(), ca);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    X509_STORE_CTX_init(ctx.get(), store.get(), server, nullptr);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    if (isAddress) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    }
    return X509_verify_cert(ctx.get()) == 1;
}

std::string commonName(X509* cert) {
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
    return name;
}

TEST(TestCaTool, WritesAnRsaChainForTheNamesAsked) {
    TempDir dir;
    const std::string out = dir.file("tls");
    ASSERT_EQ(runProgram({BMR_TEST_CA_TOOL, out, "--names", "DNS:mirror.test,IP:127.0.0.2", "--ca-name",
                          "Blimmerton Other Test CA", "--days", "2"}),
              0);
    const CertPtr ca = readCert(out + "/ca.pem");
    const CertPtr server = readCert(out + "/server.pem");
    const PemPtr<EVP_PKEY> key = readPem<EVP_PKEY>(out + "/server.key", PEM_read_PrivateKey, EVP_PKEY_free);
    ASSERT_TRUE(ca && server && key);

    EXPECT_EQ(commonName(ca.get()), "Blimmerton Other Test CA");
    EXPECT_EQ(X509_check_private_key(server.get(), key.get()), 1);
    // Wine's crypt32 refuses some ECDSA signatures: both keys, and so both signatures, are RSA.
    for (X509* cert : {ca.get(), server.get()}) {
        EVP_PKEY* publicKey = X509_get0_pubkey(cert);
        EXPECT_EQ(EVP_PKEY_get_base_id(publicKey), EVP_PKEY_RSA);
        EXPECT_EQ(EVP_PKEY_get_bits(publicKey), 2048);
    }

    EXPECT_TRUE(verifies(ca.get(), server.get(), "mirror.test", false));
    EXPECT_TRUE(verifies(ca.get(), server.get(), "127.0.0.2", true));
    EXPECT_FALSE(verifies(ca.get(), server.get(), "localhost", false));
    EXPECT_FALSE(verifies(ca.get(), server.get(), "127.0.0.1", true));
    // The server certificate is no CA of its own.
    EXPECT_FALSE(verifies(server.get(), server.get(), "mirror.test", false));
}

TEST(TestCaTool, DefaultsToLocalhostAndRefusesWhatItCannotDo) {
    TempDir dir;
    ASSERT_EQ(runProgram({BMR_TEST_CA_TOOL, dir.file("tls")}), 0);
    const CertPtr ca = readCert(dir.file("tls/ca.pem"));
    const CertPtr server = readCert(dir.file("tls/server.pem"));
    ASSERT_TRUE(ca && server);
    EXPECT_TRUE(verifies(ca.get(), server.get(), "localhost", false));
    EXPECT_TRUE(verifies(ca.get(), server.get(), "127.0.0.1", true));

    const std::vector<std::vector<std::string>> refused = {
        {},
        {dir.file("a"), dir.file("b")},
        {dir.file("a"), "--days"},
        {dir.file("a"), "--days", "0"},
        {dir.file("a"), "--days", "7x"},
        {dir.file("a"), "--colour", "blue"},
    };
    for (const auto& args : refused) {
        std::vector<std::string> argv = {BMR_TEST_CA_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(runProgram(argv), 2) << testing::PrintToString(args);
    }
    // Names OpenSSL cannot read make no certificate at all.
    EXPECT_EQ(runProgram({BMR_TEST_CA_TOOL, dir.file("c"), "--names", "NOT-A-KIND:x"}), 1);
    EXPECT_FALSE(readCert(dir.file("c/server.pem")));
}

}  // namespace
}  // namespace bmr::test
