/*
 * Computes SHA-1 through OpenSSL, for data handed over in pieces or for a whole file. The
 * constructor readies a context, update feeds it and hexDigest finishes it, so hexDigest comes
 * last and once per object; sha1OfFile runs that sequence over a file's bytes.
 */
#include "patcher/Sha1.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "patcher/PatcherErrors.h"
#include "patcher/ReadOnlyFile.h"

namespace bmr {

struct Sha1::State {
    // Null when the allocation fails: the Sha1 constructor checks for it, and EVP_MD_CTX_free
    // accepts null.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    State() = default;
    ~State() { EVP_MD_CTX_free(ctx); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

Sha1::Sha1() : state_(std::make_unique<State>()) {
    if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha1(), nullptr) != 1) {
        throw std::bad_alloc();
    }
}

Sha1::~Sha1() = default;

void Sha1::update(std::string_view data) {
    if (EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) {
        throw TracedError("SHA-1 update failed");
    }
}

std::string Sha1::hexDigest() {
    // Room for the largest EVP digest; only the length bytes reported by the final call are
    // converted, 20 for SHA-1.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->ctx, digest.data(), &length) != 1) {
        throw TracedError("SHA-1 final failed");
    }
    return hexOf(digest.data(), length);
}

std::string sha1OfFile(const std::filesystem::path& path) {
    const platform::FileHandle file = openRegularFile(path);
    Sha1 sha;
    std::vector<char> buffer(131072);
    while (true) {
        // A short read is fine: just the n bytes received are hashed, and only 0 ends the loop.
        const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FileError("cannot read " + path.string() + ": " + std::strerror(errno));
        }
        if (n == 0) {
            break;
        }
        sha.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    return sha.hexDigest();
}

}  // namespace bmr
