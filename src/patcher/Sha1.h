#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace bmr {

// Incremental SHA-1 on OpenSSL's EVP interface; digests as lower-case hexadecimal.
class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;
    void update(std::string_view data);
    std::string hexDigest();

private:
    evp_md_ctx_st* ctx_;
};

// SHA-1 of a file, read in 131072-byte pieces into one reused buffer without a
// buffering layer. Throws FileError.
std::string sha1OfFile(const std::filesystem::path& path);

}  // namespace bmr
