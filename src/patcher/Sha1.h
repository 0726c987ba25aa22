#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace bmr {

// Incremental SHA-1 (OpenSSL's EVP interface; CNG on Windows); digests as lower-case
// hexadecimal.
class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;
    void update(std::string_view data);
    std::string hexDigest();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Lower-case hexadecimal of a digest.
std::string hexOf(const unsigned char* digest, std::size_t length);

// SHA-1 of a file, read in 131072-byte pieces into one reused buffer without a
// buffering layer. Throws FileError.
std::string sha1OfFile(const std::filesystem::path& path);

}  // namespace bmr
