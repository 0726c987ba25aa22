#include "bzip2/Bzip2Framing.h"

#include <array>
#include <cstring>

namespace bmr {

namespace {

constexpr std::uint64_t MAGIC_MASK = (std::uint64_t{1} << BZIP2_MAGIC_BITS) - 1;

// When a magic ends s bits before the end of the newest byte, the byte before the newest
// lies wholly inside it. For each value of that byte: bit 2s set when a block magic can
// end at s, bit 2s + 1 when an end magic can. Most bytes rule every position out at once.
struct Sieve {
    std::array<std::uint16_t, 256> mask{};
    constexpr Sieve() {
        for (unsigned s = 0; s < 8; ++s) {
            // The newest byte holds the magic's last 8 - s bits; the byte before holds
            // the 8 bits before those.
            const unsigned shift = 8 - s;
            mask[(BZIP2_BLOCK_MAGIC >> shift) & 0xff] |= static_cast<std::uint16_t>(1u << (2 * s));
            mask[(BZIP2_END_MAGIC >> shift) & 0xff] |= static_cast<std::uint16_t>(1u << (2 * s + 1));
        }
    }
};
constexpr Sieve SIEVE;

}  // namespace

void MagicScanner::scan(const unsigned char* bytes, std::size_t n, std::vector<MagicPosition>& found) {
    std::uint64_t window = window_;
    std::uint64_t scanned = scanned_;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned previous = static_cast<unsigned>(window & 0xff);
        window = (window << 8) | bytes[i];
        ++scanned;
        const std::uint16_t possible = SIEVE.mask[previous];
        // A scan that starts mid-stream has zeros in its window for the bytes before it;
        // every position reaching into them lies before firstBit.
        if (possible == 0 || scanned < 7) {
            continue;
        }
        for (unsigned s = 0; s < 8; ++s) {
            const unsigned kinds = (possible >> (2 * s)) & 3u;
            if (kinds == 0) {
                continue;
            }
            const std::uint64_t bits = (window >> s) & MAGIC_MASK;
            const std::uint64_t start = 8 * scanned - s - BZIP2_MAGIC_BITS;
            if (start < firstBit_) {
                continue;
            }
            if ((kinds & 1u) != 0 && bits == BZIP2_BLOCK_MAGIC) {
                found.push_back({start, MagicKind::Block});
            } else if ((kinds & 2u) != 0 && bits == BZIP2_END_MAGIC) {
                found.push_back({start, MagicKind::End});
            }
        }
    }
    window_ = window;
    scanned_ = scanned;
}

std::uint64_t readBits(const unsigned char* bytes, std::uint64_t bit, unsigned count) {
    std::uint64_t value = 0;
    const unsigned skip = static_cast<unsigned>(bit % 8);
    const unsigned span = (skip + count + 7) / 8;
    const unsigned char* p = bytes + bit / 8;
    for (unsigned i = 0; i < span; ++i) {
        value = (value << 8) | p[i];
    }
    value >>= 8 * span - skip - count;
    return count == 64 ? value : value & ((std::uint64_t{1} << count) - 1);
}

void copyShifted(const unsigned char* src, std::uint64_t bit, unsigned char* out, std::size_t n) {
    const unsigned char* p = src + bit / 8;
    const unsigned shift = static_cast<unsigned>(bit % 8);
    if (shift == 0) {
        std::memcpy(out, p, n);
        return;
    }
    for (std::size_t k = 0; k < n; ++k) {
        out[k] = static_cast<unsigned char>((p[k] << shift) | (p[k + 1] >> (8 - shift)));
    }
}

}  // namespace bmr
