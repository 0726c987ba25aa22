/*
 * Spells digest bytes as lowercase hex, two digits a byte with the high half first, so 0x3a gives
 * "3a".
 */
#include "patcher/Sha1.h"

namespace bmr {

std::string hexOf(const unsigned char* digest, std::size_t length) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0x0f]);
    }
    return out;
}

}  // namespace bmr
