#include "Bzip2TestStreams.h"

#include <bzlib.h>

#include <random>
#include <stdexcept>

namespace bmr::test {

std::string pseudoText(std::size_t n, unsigned seed) {
    static const char* const WORDS[] = {"mirror", "blimmer", "texture", "0x3f", "map", "council", "patch", "\n",
                                        "vertex", "sound",   "level",   "\t",   "zone", "npc",     "-",     "ogg"};
    std::mt19937 gen(seed);
    std::string s;
    s.reserve(n + 16);
    while (s.size() < n) {
        s += WORDS[gen() % 16];
        s += std::to_string(gen() % 1000);
        s += ' ';
    }
    s.resize(n);
    return s;
}

std::string bytesFrom(const std::set<unsigned char>& set, std::size_t n, unsigned seed) {
    const std::vector<unsigned char> values(set.begin(), set.end());
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        do {
            s[i] = static_cast<char>(values[gen() % values.size()]);
        } while (i > 0 && s[i] == s[i - 1]);
    }
    return s;
}

std::set<unsigned char> spelling(std::uint64_t magic) {
    std::set<unsigned char> set;
    for (unsigned g = 0; g < 3; ++g) {
        const auto map = static_cast<unsigned>((magic >> (32 - 16 * g)) & 0xffff);
        for (unsigned j = 0; j < 16; ++j) {
            if ((map >> (15 - j)) & 1u) {
                set.insert(static_cast<unsigned char>(16 * (g + 1) + j));
            }
        }
    }
    return set;
}

std::string compressWith(const std::string& content, int level) {
    std::string out(content.size() + content.size() / 50 + 1024, '\0');
    auto length = static_cast<unsigned int>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(content.data()),
                                 static_cast<unsigned int>(content.size()), level, 0, 0) != BZ_OK) {
        throw std::runtime_error("libbz2 cannot compress");
    }
    out.resize(length);
    return out;
}

std::optional<std::string> referenceDecode(const std::string& stream) {
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) {
        throw std::bad_alloc();
    }
    std::string out;
    std::string buffer(1 << 20, '\0');
    s.next_in = const_cast<char*>(stream.data());
    s.avail_in = static_cast<unsigned int>(stream.size());
    int rc = BZ_OK;
    while (rc == BZ_OK) {
        s.next_out = buffer.data();
        s.avail_out = static_cast<unsigned int>(buffer.size());
        rc = BZ2_bzDecompress(&s);
        out.append(buffer.data(), buffer.size() - s.avail_out);
        if (rc == BZ_OK && s.avail_in == 0 && s.avail_out > 0) {
            break;
        }
    }
    BZ2_bzDecompressEnd(&s);
    if (rc != BZ_STREAM_END) {
        return std::nullopt;
    }
    return out;
}

std::vector<MagicPosition> candidates(const std::string& stream) {
    std::vector<MagicPosition> found;
    MagicScanner scanner;
    scanner.scan(reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), found);
    return found;
}

std::string flipBit(std::string s, std::uint64_t bit) {
    s[bit / 8] = static_cast<char>(s[bit / 8] ^ (0x80 >> (bit % 8)));
    return s;
}

}  // namespace bmr::test
