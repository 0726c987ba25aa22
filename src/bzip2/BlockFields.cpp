/*
 * Splits a bzip2 stream into its fields and writes such fields back as bits. parse walks the input
 * with a Reader: for each block readTables fills the header, byte map, selectors and code lengths,
 * and readSymbols, which needs those tables, then decodes the symbols with one SlowCode per table.
 * write goes the other way, appending each field to a BitString with codes from canonicalCodes.
 * Block keeps selectors as move-to-front values, so both directions call selectorGroups to learn
 * which table a symbol uses.
 */
#include "bzip2/BlockFields.h"

#include <algorithm>
#include <bit>
#include <numeric>

namespace bmr::bzip2::fields {

namespace {

constexpr std::uint64_t BLOCK_MAGIC = 0x314159265359;
constexpr std::uint64_t END_MAGIC = 0x177245385090;
constexpr int GROUP_SIZE = 50;
constexpr int MAX_GROUPS = 6;
constexpr std::size_t KEPT_SELECTORS = 18002;
constexpr int MAX_CODE_LENGTH = 20;

// Most significant bit first, the last byte padded with zero bits.
struct BitString {
    std::string bytes;
    // Counts bits, not bytes. Code that fills bytes directly must set it to match, as write does
    // for the 32 header bits, or put would work on the wrong bit.
    std::uint64_t used = 0;
    void put(std::uint64_t value, unsigned count) {
        for (unsigned k = count; k-- > 0;) {
            if (used % 8 == 0) {
                bytes.push_back('\0');
            }
            if (((value >> k) & 1u) != 0) {
                bytes.back() = static_cast<char>(static_cast<unsigned char>(bytes.back()) | (0x80u >> (used % 8)));
            }
            ++used;
        }
    }
    void putText(const std::string& bits) {
        for (char c : bits) {
            put(c == '1' ? 1 : 0, 1);
        }
    }
};

class Reader {
public:
    explicit Reader(std::span<const unsigned char> input) : input_(input) {}
    // False once a read would go past the end; what it returns then is meaningless.
    bool ok() const { return ok_; }
    std::uint64_t position() const { return bit_; }
    std::uint64_t size() const { return std::uint64_t{input_.size()} * 8; }
    void seek(std::uint64_t bit) { bit_ = bit; }
    // Gives count bits as a number, first bit highest, or 0 when too few are left. A failed read
    // moves to the end and ok_ stays false for good, so the reads that follow give 0 and loops
    // waiting for a zero bit stop.
    std::uint64_t get(unsigned count) {
        if (size() - std::min(bit_, size()) < count) {
            ok_ = false;
            bit_ = size();
            return 0;
        }
        std::uint64_t v = 0;
        for (unsigned k = 0; k < count; ++k, ++bit_) {
            v = (v << 1) | bitAt(bit_);
        }
        return v;
    }
    std::string bitsFrom(std::uint64_t start) const {
        std::string bits;
        for (std::uint64_t b = start; b < size(); ++b) {
            bits.push_back(bitAt(b) != 0 ? '1' : '0');
        }
        return bits;
    }

private:
    unsigned bitAt(std::uint64_t b) const {
        return (unsigned{input_[static_cast<std::size_t>(b / 8)]} >> (7u - static_cast<unsigned>(b % 8))) & 1u;
    }

    std::span<const unsigned char> input_;
    std::uint64_t bit_ = 0;
    bool ok_ = true;
};

// Decodes canonical codes as every bzip2 decoder does, complete or not: the first n bits
// against the largest code of length n.
class SlowCode {
public:
    // Sorts the symbols by length, then by number, into perm_. Lengths {2, 1, 2} give perm_ {1, 0,
    // 2}, limit_[1] = 0, base_[1] = 0, limit_[2] = 3 and base_[2] = 1, so the bits 11 read as 3
    // and pick perm_[3 - 1], symbol 2. lengths must not be empty, nor hold a length above
    // MAX_CODE_LENGTH; readTables sees to both.
    explicit SlowCode(const std::vector<std::uint8_t>& lengths) {
        min_ = *std::min_element(lengths.begin(), lengths.end());
        max_ = *std::max_element(lengths.begin(), lengths.end());
        std::int32_t next = 0;
        std::int32_t shorter = 0;
        for (int n = min_; n <= max_; ++n) {
            std::int32_t count = 0;
            for (std::size_t s = 0; s < lengths.size(); ++s) {
                if (lengths[s] == n) {
                    perm_.push_back(static_cast<std::uint16_t>(s));
                    ++count;
                }
            }
            // For a length without symbols this is next - 1. A code above the limit of the length
            // before is at least next here, so such a length never matches.
            limit_[static_cast<std::size_t>(n)] = next + count - 1;
            base_[static_cast<std::size_t>(n)] = next - shorter;
            shorter += count;
            next = (next + count) << 1;
        }
    }
    // The next symbol, or -1 for a code no symbol has.
    int decode(Reader& in) const {
        const std::uint64_t start = in.position();
        for (int n = min_; n <= max_; ++n) {
            // Each length starts again from the first bit of the code, so on a match the reader
            // stands just after its n bits.
            in.seek(start);
            const auto code = static_cast<std::int32_t>(in.get(static_cast<unsigned>(n)));
            if (!in.ok()) {
                return -1;
            }
            if (code <= limit_[static_cast<std::size_t>(n)]) {
                return perm_[static_cast<std::size_t>(code - base_[static_cast<std::size_t>(n)])];
            }
        }
        return -1;
    }

private:
    int min_ = 0;
    int max_ = 0;
    std::array<std::int32_t, MAX_CODE_LENGTH + 1> limit_{};
    std::array<std::int32_t, MAX_CODE_LENGTH + 1> base_{};
    std::vector<std::uint16_t> perm_;
};

bool readTables(Reader& in, Block& b) {
    b.crc = static_cast<std::uint32_t>(in.get(32));
    b.randomised = in.get(1) != 0;
    b.origPtr = static_cast<std::uint32_t>(in.get(24));
    b.ranges = static_cast<std::uint16_t>(in.get(16));
    for (int r = 0; r < 16; ++r) {
        if ((b.ranges & (0x8000u >> r)) != 0) {
            b.values[static_cast<std::size_t>(r)] = static_cast<std::uint16_t>(in.get(16));
        }
    }
    const std::size_t used = b.usedBytes().size();
    const auto groups = static_cast<int>(in.get(3));
    const auto count = static_cast<std::size_t>(in.get(15));
    // One check covers all the reads above, because ok_ stays false after a failure. The 3-bit
    // group count can hold 7, hence the upper bound.
    if (!in.ok() || used == 0 || groups < 2 || groups > MAX_GROUPS || count == 0) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        int ones = 0;
        // A selector is a run of one bits closed by a zero: 110 gives 2. Refusing values from
        // groups up lets readSymbols index its codes without a check.
        while (in.get(1) != 0) {
            if (++ones >= groups) {
                return false;
            }
        }
        b.selectors.push_back(static_cast<std::uint8_t>(ones));
    }
    // With 3 byte values used there are 5 symbols: 0 and 1 for runs, 2 and 3 for move-to-front
    // positions 1 and 2, and 4 for the end of the block.
    b.lengths.assign(static_cast<std::size_t>(groups), std::vector<std::uint8_t>(used + 2));
    for (auto& table : b.lengths) {
        // Each table starts from its own 5-bit length, and each later symbol from the length of
        // the one before. The bits 10 add one, 11 take one away and 0 accepts: from 5, the bits 10
        // 10 0 0 give 7 and 7.
        auto length = static_cast<int>(in.get(5));
        for (auto& l : table) {
            for (;;) {
                if (length < 1 || length > MAX_CODE_LENGTH || !in.ok()) {
                    return false;
                }
                if (in.get(1) == 0) {
                    break;
                }
                length += in.get(1) == 0 ? 1 : -1;
            }
            l = static_cast<std::uint8_t>(length);
        }
    }
    return in.ok();
}

// Expects tables that readTables accepted: all of one size, with selectors that name existing
// groups.
bool readSymbols(Reader& in, Block& b) {
    std::vector<SlowCode> codes(b.lengths.begin(), b.lengths.end());
    const std::vector<std::uint8_t> groups = b.selectorGroups();
    const std::size_t kept = std::min(groups.size(), KEPT_SELECTORS);
    const auto endOfBlock = static_cast<int>(b.lengths[0].size()) - 1;
    for (std::size_t k = 0;; ++k) {
        // Each selector serves 50 symbols: 0 to 49 use the first, 50 to 99 the second. Running out
        // before the end-of-block symbol makes the block unreadable.
        if (k / GROUP_SIZE >= kept) {
            return false;
        }
        const int symbol = codes[groups[k / GROUP_SIZE]].decode(in);
        if (symbol < 0) {
            return false;
        }
        b.symbols.push_back(static_cast<std::uint16_t>(symbol));
        if (symbol == endOfBlock) {
            return true;
        }
    }
}

}  // namespace

std::vector<unsigned char> Block::usedBytes() const {
    std::vector<unsigned char> bytes;
    for (int r = 0; r < 16; ++r) {
        // Ranges 0x0200 with values[6] = 0x4000 names byte 6 * 16 + 1 = 97.
        if ((ranges & (0x8000u >> r)) == 0) {
            continue;
        }
        for (int v = 0; v < 16; ++v) {
            if ((values[static_cast<std::size_t>(r)] & (0x8000u >> v)) != 0) {
                bytes.push_back(static_cast<unsigned char>(r * 16 + v));
            }
        }
    }
    return bytes;
}

void Block::setUsedBytes(const std::vector<unsigned char>& bytes) {
    ranges = 0;
    values.fill(0);
    for (unsigned char c : bytes) {
        ranges = static_cast<std::uint16_t>(ranges | (0x8000u >> (c / 16)));
        values[c / 16u] = static_cast<std::uint16_t>(values[c / 16u] | (0x8000u >> (c % 16)));
    }
}

// Selectors {1, 1, 0} over two tables give groups {1, 0, 0}: the first moves 1 to the front, so
// the second finds 0 at position 1. An out-of-range value leaves the order as it was.
std::vector<std::uint8_t> Block::selectorGroups() const {
    std::array<std::uint8_t, 8> order{0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<std::uint8_t> groups;
    groups.reserve(selectors.size());
    for (std::uint8_t v : selectors) {
        if (v >= lengths.size()) {
            groups.push_back(255);
            continue;
        }
        const std::uint8_t g = order[v];
        std::copy_backward(order.begin(), order.begin() + v, order.begin() + v + 1);
        order[0] = g;
        groups.push_back(g);
    }
    return groups;
}

void Block::setSelectorGroups(const std::vector<std::uint8_t>& groups) {
    std::array<std::uint8_t, 8> order{0, 1, 2, 3, 4, 5, 6, 7};
    selectors.clear();
    for (std::uint8_t g : groups) {
        // The mask keeps g among the 8 entries, so find always succeeds.
        const auto at = static_cast<std::uint8_t>(std::find(order.begin(), order.end(), g & 7) - order.begin());
        std::copy_backward(order.begin(), order.begin() + at, order.begin() + at + 1);
        order[0] = g & 7;
        selectors.push_back(at);
    }
}

std::optional<Stream> parse(std::span<const unsigned char> input) {
    if (input.size() < 4 || input[0] != 'B' || input[1] != 'Z' || input[2] != 'h' || input[3] < '1' || input[3] > '9') {
        return std::nullopt;
    }
    Stream stream;
    stream.level = input[3] - '0';
    Reader in(input);
    in.seek(32);
    for (;;) {
        // Kept so that, when a block fails halfway, the tail begins at its magic and not where
        // reading stopped.
        const std::uint64_t start = in.position();
        const std::uint64_t magic = in.get(48);
        if (in.ok() && magic == END_MAGIC) {
            const auto crc = static_cast<std::uint32_t>(in.get(32));
            if (in.ok()) {
                // Stored only when it differs, so that after a block's crc is changed write
                // computes a new matching value.
                if (crc != combinedCrc(stream.blocks)) {
                    stream.combinedCrc = crc;
                }
                return stream;
            }
        }
        Block block;
        if (in.ok() && magic == BLOCK_MAGIC && readTables(in, block) && readSymbols(in, block)) {
            stream.blocks.push_back(std::move(block));
            continue;
        }
        if (stream.blocks.empty()) {
            return std::nullopt;
        }
        stream.tail = in.bitsFrom(start);
        return stream;
    }
}

std::uint32_t combinedCrc(const std::vector<Block>& blocks) {
    std::uint32_t combined = 0;
    for (const Block& b : blocks) {
        combined = std::rotl(combined, 1) ^ b.crc;
    }
    return combined;
}

// The result is in symbol order. Lengths {2, 1, 2} are visited as symbols 1, 0, 2 and give the
// codes 10, 0 and 11, the same that SlowCode reads back.
std::vector<std::uint32_t> canonicalCodes(const std::vector<std::uint8_t>& lengths) {
    std::vector<std::size_t> order(lengths.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lengths[a] < lengths[b]; });
    std::vector<std::uint32_t> codes(lengths.size());
    std::uint32_t next = 0;
    int at = order.empty() ? 0 : lengths[order[0]];
    for (std::size_t s : order) {
        next <<= std::clamp(lengths[s] - at, 0, 31);
        at = lengths[s];
        codes[s] = next++;
    }
    return codes;
}

std::string write(const Stream& stream) {
    BitString w;
    w.bytes = "BZh";
    w.bytes.push_back(static_cast<char>('0' + stream.level));
    w.used = 32;
    for (const Block& b : stream.blocks) {
        w.put(BLOCK_MAGIC, 48);
        w.put(b.crc, 32);
        w.put(b.randomised ? 1 : 0, 1);
        w.put(b.origPtr, 24);
        w.put(b.ranges, 16);
        for (int r = 0; r < 16; ++r) {
            if ((b.ranges & (0x8000u >> r)) != 0) {
                w.put(b.values[static_cast<std::size_t>(r)], 16);
            }
        }
        w.put(b.lengths.size(), 3);
        w.put(b.selectors.size(), 15);
        for (std::uint8_t v : b.selectors) {
            w.put((std::uint64_t{1} << v) - 1, v);
            w.put(0, 1);
        }
        std::vector<std::vector<std::uint32_t>> codes;
        for (std::size_t g = 0; g < b.lengths.size(); ++g) {
            const auto& table = b.lengths[g];
            int current = g < b.firstLengths.size() ? b.firstLengths[g] : table.empty() ? 0 : table[0];
            w.put(static_cast<std::uint64_t>(current), 5);
            // The mirror of the loop in readTables: 2 in two bits steps up, 3 steps down. From 5
            // to 7 this writes 10 10 0.
            for (int target : table) {
                for (; current < target; ++current) {
                    w.put(2, 2);
                }
                for (; current > target; --current) {
                    w.put(3, 2);
                }
                w.put(0, 1);
            }
            codes.push_back(canonicalCodes(table));
        }
        const std::vector<std::uint8_t> groups = b.selectorGroups();
        for (std::size_t k = 0; k < b.symbols.size(); ++k) {
            if (b.rawSymbol && b.rawSymbol->first == k) {
                w.putText(b.rawSymbol->second);
                continue;
            }
            // Symbols past the last selector's 50 keep using that selector. The 255 of an invalid
            // selector falls back to table 0 on the next line.
            std::size_t g = groups.empty() ? 0 : groups[std::min(k / GROUP_SIZE, groups.size() - 1)];
            g = g < codes.size() ? g : 0;
            const std::size_t s = b.symbols[k];
            // A symbol past its table's alphabet has no code: nothing to write.
            if (g < codes.size() && s < codes[g].size()) {
                w.put(codes[g][s], std::min<unsigned>(b.lengths[g][s], 32));
            }
        }
    }
    if (stream.tail) {
        w.putText(*stream.tail);
    } else {
        w.put(END_MAGIC, 48);
        w.put(stream.combinedCrc.value_or(combinedCrc(stream.blocks)), 32);
    }
    return w.bytes;
}

}  // namespace bmr::bzip2::fields
