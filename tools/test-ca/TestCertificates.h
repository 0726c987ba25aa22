#pragma once

// A certificate authority and one server certificate it signed, made in-process for the
// tests, the demo service and the scripts (through blimmerton-test-ca): PEM files only.

#include <filesystem>
#include <string>

namespace bmr::test {

enum class KeyType {
    Ecdsa,  // P-256: quick to make, enough where only OpenSSL checks the chain
    Rsa,    // 2048 bits: for anything a Windows build checks under Wine
};

struct CertificateRequest {
    std::string caName = "Blimmerton Test CA";
    // Subject-alternative names of the server certificate, as OpenSSL writes them.
    std::string serverNames = "DNS:localhost,IP:127.0.0.1";
    KeyType keyType = KeyType::Ecdsa;
    int days = 7;
};

// Writes dir/ca.pem, dir/server.pem and dir/server.key (dir must exist); throws
// std::runtime_error when OpenSSL refuses a step or a file cannot be written.
void writeCertificates(const std::filesystem::path& dir, const CertificateRequest& request);

}  // namespace bmr::test
