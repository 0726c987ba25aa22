/*
 * Builds bzip2 streams with chosen properties for the tests and gives a reference result to
 * compare with. Generated content goes through libbz2, and the resulting one-block streams can be
 * spliced bit by bit into a longer one, since blocks need not start on a byte. The magic scanner
 * finds where a block's bits end, and the combined checksum is folded anew from the block
 * checksums. Random choices come from a caller's seed, so a failure can be repeated.
 */
#include "Bzip2TestStreams.h"

#include <bzlib.h>

#include <algorithm>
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

// No two neighbours are equal, so bzip2's first run-length step, which acts on runs of four or
// more, adds no count bytes from outside the set. For n above 1 the set needs two values, or the
// redraw loop never ends.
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

// A block's symbol map has 16 bits for each used group of 16 byte values, so three neighbouring
// groups can spell a 48-bit magic. A first piece of 0x3141 has bits 2, 3, 7, 9 and 15 set, giving
// the bytes 0x12, 0x13, 0x17, 0x19 and 0x1f. Groups start at 1, so at most five copies fit in a
// byte's range. A zero piece would leave its group out of the map.
std::set<unsigned char> spelling(std::uint64_t magic, unsigned copies) {
    std::set<unsigned char> set;
    for (unsigned g = 0; g < 3 * copies; ++g) {
        const auto map = static_cast<unsigned>((magic >> (32 - 16 * (g % 3))) & 0xffff);
        for (unsigned j = 0; j < 16; ++j) {
            if ((map >> (15 - j)) & 1u) {
                set.insert(static_cast<unsigned char>(16 * (g + 1) + j));
            }
        }
    }
    return set;
}

// Each value comes once first, as random draws alone could miss one and so change the symbol map.
std::string everyValueThen(const std::set<unsigned char>& set, std::size_t n, unsigned seed) {
    std::string s(set.begin(), set.end());
    std::mt19937 gen(seed);
    std::shuffle(s.begin(), s.end(), gen);
    return s + bytesFrom(set, n, seed + 1);
}

namespace {

class BitWriter {
public:
    void put(std::uint64_t value, unsigned count) {
        for (unsigned i = count; i-- > 0;) {
            bit((value >> i) & 1u);
        }
    }
    void bit(std::uint64_t b) {
        // Bits fill a byte from the top; a last byte left partly filled keeps zeros as padding.
        if (used_ % 8 == 0) {
            bytes_.push_back('\0');
        }
        if (b != 0) {
            bytes_.back() = static_cast<char>(bytes_.back() | (0x80 >> (used_ % 8)));
        }
        ++used_;
    }
    std::string bytes() const { return bytes_; }

private:
    std::string bytes_;
    std::uint64_t used_ = 0;
};

}  // namespace

std::string repeatBlock(const std::string& oneBlock, std::size_t n) {
    return joinBlocks(std::vector<std::string>(n, oneBlock));
}

// Needs at least one stream, as the header comes from the first. Its level then holds for all the
// blocks, so no later block may be larger than that level allows.
std::string joinBlocks(const std::vector<std::string>& oneBlockStreams) {
    BitWriter out;
    std::uint32_t combined = 0;
    for (std::size_t i = 0; i < oneBlockStreams.size(); ++i) {
        const std::string& oneBlock = oneBlockStreams[i];
        const auto found = candidates(oneBlock);
        // Candidates in between are not refused, because a block's tables may spell false magics.
        // Empty content has an end magic alone and throws here.
        if (found.size() < 2 || found.front().bit != BZIP2_HEADER_BITS || found.back().kind != MagicKind::End) {
            throw std::runtime_error("not a stream of one block");
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(oneBlock.data());
        const std::uint64_t begin = BZIP2_HEADER_BITS;
        const std::uint64_t end = found.back().bit;
        if (i == 0) {
            out.put(readBits(bytes, 0, 32), 32);
        }
        for (std::uint64_t at = begin; at < end; at += 32) {
            const auto count = static_cast<unsigned>(std::min<std::uint64_t>(32, end - at));
            out.put(readBits(bytes, at, count), count);
        }
        // The block's checksum directly follows its magic. Folding depends on block order, so it
        // happens as each block is copied.
        combined = foldBlockCrc(combined, static_cast<std::uint32_t>(readBits(bytes, begin + BZIP2_MAGIC_BITS, 32)));
    }
    out.put(BZIP2_END_MAGIC, BZIP2_MAGIC_BITS);
    out.put(combined, 32);
    return out.bytes();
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
        // Input used up with output room left means the stream was cut short; rc stays BZ_OK and
        // the result is nullopt. A full buffer may hide pending output, so the loop goes on.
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
    // Bit 0 is the top bit of the first byte, as in the scanner's positions: bit 10 is mask 0x20
    // in byte 1.
    s[bit / 8] = static_cast<char>(s[bit / 8] ^ (0x80 >> (bit % 8)));
    return s;
}

}  // namespace bmr::test
