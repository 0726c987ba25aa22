/*
 * Makes a temporary directory, has writeCertificates fill it, and removes it at destruction.
 */
#include "support/TestCA.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "TestCertificates.h"

namespace bmr::test {

TestCA::TestCA(const std::string& serverNames) {
    std::string pattern = (std::filesystem::temp_directory_path() / "bmr-ca-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in pattern.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("test CA: mkdtemp");
    }
    dir_ = pattern;
    CertificateRequest request;
    request.serverNames = serverNames;
    try {
        writeCertificates(dir_, request);
    } catch (...) {
        // The destructor does not run when the constructor throws, so the directory is removed
        // here.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        throw;
    }
}

TestCA::~TestCA() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace bmr::test
