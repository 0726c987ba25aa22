/*
 * Draws random bytes from the system's preferred generator and spells each as two hexadecimal
 * digits, so the text is twice as long as the count asked for.
 */
#include "platform/WinRandom.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

namespace bmr::win {

std::optional<std::string> randomHex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    // The call returns an NTSTATUS, where negative values are failures.
    if (BCryptGenRandom(nullptr, raw.data(), static_cast<ULONG>(raw.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
        return std::nullopt;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes);
    for (const unsigned char b : raw) {
        // High half first, so the byte 0xaf becomes "af".
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0x0f]);
    }
    return out;
}

}  // namespace bmr::win
