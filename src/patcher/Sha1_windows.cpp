// SHA-1 through Windows' own CNG provider; the file is read through wide-character paths.
#include <windows.h>
#include <bcrypt.h>

#include <new>
#include <vector>

#include "common/PathText.h"
#include "patcher/PatcherErrors.h"
#include "patcher/ReadOnlyFile.h"
#include "patcher/Sha1.h"
#include "platform/WinText.h"

namespace bmr {
namespace {

// Success and informational codes are zero or positive; warnings and errors are negative.
bool ok(NTSTATUS status) { return status >= 0; }

// One provider for the process: opening it is the costly step, and it may be shared
// by threads.
BCRYPT_ALG_HANDLE provider() {
    // Initialised on first use, and only once even when threads arrive together. If the lambda
    // throws, the static stays uninitialised and the next call tries again.
    static const BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!ok(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) {
            throw std::bad_alloc();
        }
        return h;
    }();
    return handle;
}

}  // namespace

struct Sha1::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    State() = default;
    ~State() {
        // Still null when BCryptCreateHash failed in the constructor: state_ is already built by
        // then and is destroyed as the exception leaves.
        if (hash != nullptr) {
            BCryptDestroyHash(hash);
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

Sha1::Sha1() : state_(std::make_unique<State>()) {
    // The null buffer of size 0 makes CNG allocate the hash object itself, and BCryptDestroyHash
    // frees it. The null secret makes this a plain hash, not a keyed one.
    if (!ok(BCryptCreateHash(provider(), &state_->hash, nullptr, 0, nullptr, 0, 0))) {
        throw std::bad_alloc();
    }
}

Sha1::~Sha1() = default;

void Sha1::update(std::string_view data) {
    // BCryptHashData takes a 32-bit length.
    constexpr std::size_t piece = 1u << 30;
    while (!data.empty()) {
        // 2.5 GiB of data, for example, goes in as 1, 1 and 0.5 GiB.
        const std::size_t n = std::min(data.size(), piece);
        // The parameter is not const, though the call only reads the input.
        auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
        if (!ok(BCryptHashData(state_->hash, bytes, static_cast<ULONG>(n), 0))) {
            throw TracedError("SHA-1 update failed");
        }
        data.remove_prefix(n);
    }
}

std::string Sha1::hexDigest() {
    // Must be exactly SHA-1's 20 bytes, since BCryptFinishHash rejects any other length.
    unsigned char digest[20] = {};
    if (!ok(BCryptFinishHash(state_->hash, digest, sizeof digest, 0))) {
        throw TracedError("SHA-1 final failed");
    }
    return hexOf(digest, sizeof digest);
}

std::string sha1OfFile(const std::filesystem::path& path) {
    const platform::FileHandle file = openRegularFile(path);
    Sha1 sha;
    std::vector<char> buffer(131072);
    while (true) {
        DWORD n = 0;
        // Without an OVERLAPPED each read advances the handle's own position; success with n at 0
        // is the end of the file.
        if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
            throw FileError(win::lastErrorText("cannot read " + utf8Of(path)));
        }
        if (n == 0) {
            break;
        }
        sha.update(std::string_view(buffer.data(), n));
    }
    return sha.hexDigest();
}

}  // namespace bmr
