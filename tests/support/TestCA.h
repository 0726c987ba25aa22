#pragma once

#include <string>

#include "support/TempDir.h"

namespace bmr::test {

// A certificate authority made at test time, and a server certificate it signed
// for serverNames (subject-alternative names; by default "localhost" and 127.0.0.1).
// Files live in a fresh temporary directory. ECDSA: only OpenSSL checks these chains
// (the scripts make Wine's with blimmerton-test-ca, RSA).
class TestCA {
public:
    explicit TestCA(const std::string& serverNames = "DNS:localhost,IP:127.0.0.1");
    ~TestCA();
    TestCA(const TestCA&) = delete;
    TestCA& operator=(const TestCA&) = delete;

    const std::string& dir() const { return dir_; }
    std::string caCertPath() const { return dir_ + "/ca.pem"; }
    std::string serverCertPath() const { return dir_ + "/server.pem"; }
    std::string serverKeyPath() const { return dir_ + "/server.key"; }

private:
    std::string dir_;
};

}  // namespace bmr::test
