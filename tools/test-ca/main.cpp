// blimmerton-test-ca: the tests' certificate authority for the scripts, which start
// servers the launcher must trust (nginx for the Windows tests and the benchmarks).

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "TestCertificates.h"

namespace {

// Turns the command line into one CertificateRequest and a directory, then hands both to
// writeCertificates. Arguments are checked in full before the disk is touched, so a usage error
// leaves no files behind. The exit status is 2 for bad arguments, 1 when creating the directory or
// certificates fails, and 0 otherwise.
constexpr const char* kUsage =
    "usage: blimmerton-test-ca DIR [--names SUBJECT-ALT-NAMES] [--ca-name NAME] [--days N]\n"
    "Writes DIR/ca.pem, DIR/server.pem and DIR/server.key: a new RSA-2048 certificate\n"
    "authority and a server certificate it signed for the names (default\n"
    "DNS:localhost,IP:127.0.0.1), valid for N days (default 7).\n";

int usage() {
    std::cerr << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bmr::test::CertificateRequest request;
    // Overrides the struct's ECDSA default, since these certificates also serve Windows builds
    // under Wine.
    request.keyType = bmr::test::KeyType::Rsa;
    std::filesystem::path dir;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (arg.starts_with("--")) {
            if (i + 1 == argc) {
                return usage();
            }
            // Takes the next argument whatever it looks like: "--names --help" sets the names to
            // "--help".
            const std::string value = argv[++i];
            if (arg == "--names") {
                request.serverNames = value;
            } else if (arg == "--ca-name") {
                request.caName = value;
            } else if (arg == "--days") {
                char* end = nullptr;
                const long days = std::strtol(value.c_str(), &end, 10);
                // Rejects empty text and trailing characters ("7d" stops at 'd'). Overflow
                // saturates to a long outside 1..3650, so the cast below cannot truncate.
                if (end == value.c_str() || *end != '\0' || days < 1 || days > 3650) {
                    return usage();
                }
                request.days = static_cast<int>(days);
            } else {
                return usage();
            }
        } else if (dir.empty()) {
            dir = arg;
        } else {
            return usage();
        }
    }
    if (dir.empty()) {
        return usage();
    }
    try {
        // writeCertificates requires an existing directory.
        std::filesystem::create_directories(dir);
        bmr::test::writeCertificates(dir, request);
    } catch (const std::exception& e) {
        std::cerr << "blimmerton-test-ca: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
