#include "bzip2/BlockDecoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "bzip2/RandomisedBlocks.h"

namespace bmr::bzip2 {

namespace {

static_assert(std::endian::native == std::endian::little, "the move-to-front and the loads assume it");

constexpr std::uint64_t BLOCK_MAGIC = 0x314159265359;
constexpr int GROUP_SIZE = 50;
constexpr int MAX_GROUPS = 6;
constexpr int MAX_ALPHABET = 258;
constexpr int MAX_CODE_LENGTH = 20;
// libbz2 reads every selector the header announces (up to 32767) but keeps and uses only
// this many: enough for the largest block, with the two some encoders round up by.
constexpr int MAX_SELECTORS = 2 + 900000 / GROUP_SIZE;
constexpr std::uint32_t RUN_WEIGHT_LIMIT = std::uint32_t{1} << 21;
// Codes of up to this many bits resolve in one lookup; longer ones take the slow path.
constexpr int LOOKUP_BITS = 10;
// Past the copied input: zero bytes, so that the bit buffer's loads never leave the copy
// between two checks of the position (at most 50 symbols of 20 bits apart).
constexpr std::size_t INPUT_PADDING = 512;
// Room the walk's fast path needs: a byte and the longest run it can end.
constexpr std::size_t LONGEST_STEP = 1 + 255;

inline std::uint64_t loadBigEndian64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

inline std::uint32_t loadBigEndian32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap32(v);
}

// Most significant bit first. The whole input is in memory with zero padding behind it, so
// a refill is one unaligned load with no test; the caller checks the position against the
// block's end often enough that the loads stay in the padding.
class BitReader {
public:
    BitReader(const unsigned char* base, std::uint64_t startBit) : base_(base), next_(base + startBit / 8) {
        refill();
        consume(static_cast<unsigned>(startBit % 8));
    }
    // Afterwards at least 56 bits are buffered.
    void refill() {
        bits_ |= loadBigEndian64(next_) >> count_;
        next_ += (63 - count_) >> 3;
        count_ |= 56;
    }
    std::uint64_t peek(unsigned n) const { return bits_ >> (64 - n); }
    void consume(unsigned n) {
        bits_ <<= n;
        count_ -= n;
    }
    std::uint32_t get(unsigned n) {
        refill();
        const auto v = static_cast<std::uint32_t>(peek(n));
        consume(n);
        return v;
    }
    std::uint64_t position() const { return static_cast<std::uint64_t>(next_ - base_) * 8 - count_; }

private:
    const unsigned char* base_;
    const unsigned char* next_;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
};

// One group's code, decoded the way libbz2 decodes it, whatever the lengths: canonical codes
// in order of length then symbol, found by comparing the first n bits against the largest
// code of length n. That defines a result for incomplete and oversubscribed sets alike, and
// the table gives the same one.
struct HuffmanCode {
    // (symbol << 5) | length for every LOOKUP_BITS-bit prefix; 0 where the code is longer.
    // Plain arrays: the hot path indexes them with values that are in range by construction,
    // and std::array's checks under _GLIBCXX_ASSERTIONS would cost a compare each time.
    std::uint16_t lookup[std::size_t{1} << LOOKUP_BITS];
    // Two symbols at once where both codes fit the prefix: bits 0-4 the first's length, 5-9
    // both lengths, 10-18 the first symbol, 19-27 the second, bit 28 set for a pair; 0 where
    // the first code is longer than the prefix.
    std::uint32_t pairs[std::size_t{1} << LOOKUP_BITS];
    std::int32_t limit[MAX_CODE_LENGTH + 2];
    std::int32_t base[MAX_CODE_LENGTH + 2];
    std::uint16_t perm[MAX_ALPHABET];
    int minLength;
    int maxLength;
    int symbols;

    void build(const unsigned char* lengths, int alphabet) {
        symbols = alphabet;
        minLength = MAX_CODE_LENGTH;
        maxLength = 0;
        for (int i = 0; i < alphabet; ++i) {
            minLength = std::min<int>(minLength, lengths[i]);
            maxLength = std::max<int>(maxLength, lengths[i]);
        }
        std::array<std::int32_t, MAX_CODE_LENGTH + 2> count{};
        int p = 0;
        for (int n = minLength; n <= maxLength; ++n) {
            for (int i = 0; i < alphabet; ++i) {
                if (lengths[i] == n) {
                    perm[static_cast<std::size_t>(p++)] = static_cast<std::uint16_t>(i);
                    ++count[static_cast<std::size_t>(n)];
                }
            }
        }
        std::fill(std::begin(limit), std::end(limit), 0);
        std::fill(std::begin(base), std::end(base), 0);
        std::int32_t shorter = 0;  // symbols with codes shorter than n
        std::int32_t next = 0;     // the first code of length n
        for (int n = minLength; n <= maxLength; ++n) {
            const auto un = static_cast<std::size_t>(n);
            limit[un] = next + count[un] - 1;
            // A code c of length n is symbol perm[c - base[n]].
            base[un] = next - shorter;
            shorter += count[un];
            next = (limit[un] + 1) << 1;
        }
        for (std::uint32_t prefix = 0; prefix < std::size(lookup); ++prefix) {
            std::uint16_t entry = 0;
            for (int n = minLength; n <= std::min(maxLength, LOOKUP_BITS); ++n) {
                const auto code = static_cast<std::int32_t>(prefix >> (LOOKUP_BITS - n));
                if (code <= limit[static_cast<std::size_t>(n)]) {
                    const int index = code - base[static_cast<std::size_t>(n)];
                    entry = static_cast<std::uint16_t>((perm[static_cast<std::size_t>(index)] << 5) | n);
                    break;
                }
            }
            lookup[prefix] = entry;
        }
        for (std::uint32_t prefix = 0; prefix < std::size(lookup); ++prefix) {
            const std::uint32_t first = lookup[prefix];
            std::uint32_t entry = 0;
            if (first != 0) {
                const std::uint32_t length = first & 31;
                const std::uint32_t symbol = first >> 5;
                entry = length | (length << 5) | (symbol << 10);
                const std::uint32_t second = lookup[(prefix << length) & (std::size(lookup) - 1)];
                // The end of the block ends the symbols: nothing is paired after it.
                if (symbol != static_cast<std::uint32_t>(alphabet - 1) && second != 0 &&
                    (second & 31) <= LOOKUP_BITS - length) {
                    entry =
                        length | ((length + (second & 31)) << 5) | (symbol << 10) | ((second >> 5) << 19) | (1u << 28);
                }
            }
            pairs[prefix] = entry;
        }
    }

    // The next symbol when its code is longer than the lookup's prefix (refilled already),
    // or -1 for a code no symbol has.
    int decodeLong(BitReader& in) const {
        for (int n = std::max(minLength, LOOKUP_BITS + 1); n <= maxLength; ++n) {
            const auto code = static_cast<std::int32_t>(in.peek(static_cast<unsigned>(n)));
            if (code <= limit[static_cast<std::size_t>(n)]) {
                in.consume(static_cast<unsigned>(n));
                return perm[static_cast<std::size_t>(code - base[static_cast<std::size_t>(n)])];
            }
        }
        return -1;
    }
};

// Takes front[index] to the front, the bytes before it one place on. The first 16 bytes are
// two words whose bytes shift in registers; longer moves go in 16-byte pieces from the top.
inline unsigned char moveToFront(unsigned char* front, std::size_t index) {
    const unsigned char b = front[index];
    if (index < 16) {
        std::uint64_t w[2];
        std::memcpy(w, front, 16);
        const std::uint64_t carry = w[0] >> 56;
        if (index < 8) {
            const unsigned k = static_cast<unsigned>(index) * 8;
            const std::uint64_t below = (std::uint64_t{1} << k) - 1;
            const std::uint64_t above = index == 7 ? 0 : ~((std::uint64_t{1} << (k + 8)) - 1);
            w[0] = (w[0] & above) | ((w[0] & below) << 8) | b;
        } else {
            const unsigned k = static_cast<unsigned>(index - 8) * 8;
            const std::uint64_t below = (std::uint64_t{1} << k) - 1;
            const std::uint64_t above = index == 15 ? 0 : ~((std::uint64_t{1} << (k + 8)) - 1);
            w[1] = (w[1] & above) | ((w[1] & below) << 8) | carry;
            w[0] = (w[0] << 8) | b;
        }
        std::memcpy(front, w, 16);
        return b;
    }
    unsigned char bottom[16];
    std::memcpy(bottom, front, 16);
    for (std::size_t j = index; j >= 16; j -= 16) {
        unsigned char piece[16];
        std::memcpy(piece, front + j - 16, 16);
        std::memcpy(front + j - 15, piece, 16);
    }
    std::memcpy(front + 1, bottom, 16);
    front[0] = b;
    return b;
}

struct CrcTables {
    std::uint32_t t[8][256];
    constexpr CrcTables() : t{} {
        for (std::uint32_t b = 0; b < 256; ++b) {
            std::uint32_t c = b << 24;
            for (int k = 0; k < 8; ++k) {
                c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04C11DB7u : c << 1;
            }
            t[0][b] = c;
        }
        for (int k = 1; k < 8; ++k) {
            for (std::uint32_t b = 0; b < 256; ++b) {
                t[k][b] = (t[k - 1][b] << 8) ^ t[0][t[k - 1][b] >> 24];
            }
        }
    }
};

constexpr CrcTables CRC_TABLES;

}  // namespace

std::uint32_t blockCrc(std::uint32_t crc, const unsigned char* bytes, std::size_t n) {
    const auto& t = CRC_TABLES.t;
    while (n >= 8) {
        const std::uint32_t a = crc ^ loadBigEndian32(bytes);
        const std::uint32_t b = loadBigEndian32(bytes + 4);
        crc = t[7][a >> 24] ^ t[6][(a >> 16) & 255] ^ t[5][(a >> 8) & 255] ^ t[4][a & 255] ^ t[3][b >> 24] ^
              t[2][(b >> 16) & 255] ^ t[1][(b >> 8) & 255] ^ t[0][b & 255];
        bytes += 8;
        n -= 8;
    }
    while (n-- > 0) {
        crc = (crc << 8) ^ t[0][(crc >> 24) ^ *bytes++];
    }
    return crc;
}

const char* describe(BlockError error) {
    switch (error) {
        case BlockError::None:
            return "no error";
        case BlockError::BadMagic:
            return "no block magic";
        case BlockError::Truncated:
            return "block cut short";
        case BlockError::BadTables:
            return "bad block tables";
        case BlockError::BadSymbols:
            return "bad block data";
        case BlockError::BadOrigPtr:
            return "bad block start pointer";
        case BlockError::CutRun:
            return "run cut at the block's end";
        case BlockError::BadCrc:
            return "block CRC mismatch";
    }
    return "unknown error";
}

struct BlockDecoder::Tables {
    std::array<HuffmanCode, MAX_GROUPS> codes;
    std::array<std::uint8_t, MAX_SELECTORS> selectors;
    int selectorCount = 0;
    int groups = 0;
    std::array<unsigned char, 256> used;  // the byte values the block holds, in order
    int usedCount = 0;
    std::uint32_t counts[256];
    BitReader* in = nullptr;
};

BlockDecoder::BlockDecoder() : tables_(std::make_unique<Tables>()) {}
BlockDecoder::~BlockDecoder() = default;

BlockError BlockDecoder::fail(BlockError error) {
    status_ = error;
    finished_ = true;
    return error;
}

BlockError BlockDecoder::read(std::span<const unsigned char> input, std::uint64_t startBit, std::uint64_t endBit,
                              int level) {
    status_ = BlockError::None;
    finished_ = false;
    consumed_ = 0;
    blockSize_ = 0;
    level = std::clamp(level, 1, 9);
    endBit = std::min<std::uint64_t>(endBit, std::uint64_t{input.size()} * 8);
    if (endBit <= startBit) {
        return fail(BlockError::Truncated);
    }
    // The block's own bytes, copied behind zero padding, with the bits past its end cleared:
    // whatever the bit buffer loads ahead, no bit of what follows the block gets in.
    const std::size_t first = static_cast<std::size_t>(startBit / 8);
    const std::size_t last = static_cast<std::size_t>((endBit + 7) / 8);
    const std::size_t n = last - first;
    if (inputCapacity_ < n + INPUT_PADDING) {
        inputCapacity_ = n + INPUT_PADDING;
        input_ = std::make_unique_for_overwrite<unsigned char[]>(inputCapacity_);
    }
    std::memcpy(input_.get(), input.data() + first, n);
    std::memset(input_.get() + n, 0, INPUT_PADDING);
    if (endBit % 8 != 0) {
        input_[n - 1] &= static_cast<unsigned char>(0xFF00u >> (endBit % 8));
    }
    const std::uint64_t start = startBit - std::uint64_t{first} * 8;
    limit_ = endBit - std::uint64_t{first} * 8;

    blockMax_ = static_cast<std::size_t>(level) * 100000;
    if (capacity_ < blockMax_) {
        bytes_ = std::make_unique_for_overwrite<unsigned char[]>(blockMax_);
        links_ = std::make_unique_for_overwrite<std::uint32_t[]>(blockMax_);
        back_ = std::make_unique_for_overwrite<std::uint32_t[]>(blockMax_);
        capacity_ = blockMax_;
    }

    BitReader in(input_.get(), start);
    tables_->in = &in;
    BlockError error = readTables(level);
    if (error == BlockError::None) {
        error = readSymbols();
    }
    tables_->in = nullptr;
    consumed_ = in.position() - start;
    // Whatever went wrong past the end went wrong on the padding.
    if (in.position() > limit_) {
        return fail(BlockError::Truncated);
    }
    if (error != BlockError::None) {
        return fail(error);
    }
    if (origPtr_ >= blockSize_) {
        return fail(BlockError::BadOrigPtr);
    }
    prepareWalk();
    return BlockError::None;
}

BlockError BlockDecoder::readTables(int level) {
    Tables& t = *tables_;
    BitReader& in = *t.in;
    auto past = [&] { return in.position() > limit_; };

    const std::uint64_t magic = (std::uint64_t{in.get(24)} << 24) | in.get(24);
    if (magic != BLOCK_MAGIC) {
        return past() ? BlockError::Truncated : BlockError::BadMagic;
    }
    storedCrc_ = in.get(32);
    randomised_ = in.get(1) != 0;
    origPtr_ = in.get(24);
    if (origPtr_ > 10 + 100000 * static_cast<std::uint32_t>(level)) {
        return past() ? BlockError::Truncated : BlockError::BadOrigPtr;
    }

    const std::uint32_t ranges = in.get(16);
    t.usedCount = 0;
    for (int r = 0; r < 16; ++r) {
        if ((ranges & (0x8000u >> r)) != 0) {
            const std::uint32_t values = in.get(16);
            for (int v = 0; v < 16; ++v) {
                if ((values & (0x8000u >> v)) != 0) {
                    t.used[static_cast<std::size_t>(t.usedCount++)] = static_cast<unsigned char>(r * 16 + v);
                }
            }
        }
    }
    if (past()) {
        return BlockError::Truncated;
    }
    if (t.usedCount == 0) {
        return BlockError::BadTables;
    }
    const int alphabet = t.usedCount + 2;

    t.groups = static_cast<int>(in.get(3));
    const auto announced = static_cast<int>(in.get(15));
    if (past()) {
        return BlockError::Truncated;
    }
    if (t.groups < 2 || t.groups > MAX_GROUPS || announced < 1) {
        return BlockError::BadTables;
    }
    // Selectors, move-to-front coded in unary.
    std::array<std::uint8_t, MAX_GROUPS> order{0, 1, 2, 3, 4, 5};
    for (int i = 0; i < announced; ++i) {
        in.refill();
        // A selector is at most 5 one bits and a zero: seven bits cover it.
        const auto window = static_cast<unsigned>(in.peek(7));
        const int ones = __builtin_clz(~(window << 25) | 1u);
        if (ones >= t.groups) {
            return past() ? BlockError::Truncated : BlockError::BadTables;
        }
        in.consume(static_cast<unsigned>(ones + 1));
        if (past()) {
            return BlockError::Truncated;
        }
        if (i < MAX_SELECTORS) {
            const std::uint8_t g = order[static_cast<std::size_t>(ones)];
            for (int k = ones; k > 0; --k) {
                order[static_cast<std::size_t>(k)] = order[static_cast<std::size_t>(k - 1)];
            }
            order[0] = g;
            t.selectors[static_cast<std::size_t>(i)] = g;
        }
    }
    t.selectorCount = std::min(announced, MAX_SELECTORS);

    // Code lengths, each a step of +1 or -1 from the one before.
    std::array<unsigned char, MAX_ALPHABET> lengths{};
    for (int g = 0; g < t.groups; ++g) {
        auto length = static_cast<int>(in.get(5));
        for (int s = 0; s < alphabet; ++s) {
            for (;;) {
                if (length < 1 || length > MAX_CODE_LENGTH) {
                    return past() ? BlockError::Truncated : BlockError::BadTables;
                }
                if (in.get(1) == 0) {
                    break;
                }
                length += in.get(1) == 0 ? 1 : -1;
            }
            lengths[static_cast<std::size_t>(s)] = static_cast<unsigned char>(length);
            if (past()) {
                return BlockError::Truncated;
            }
        }
        t.codes[static_cast<std::size_t>(g)].build(lengths.data(), alphabet);
    }
    return BlockError::None;
}

BlockError BlockDecoder::readSymbols() {
    Tables& t = *tables_;
    BitReader& in = *t.in;
    const int endOfBlock = t.usedCount + 1;
    unsigned char* const bytes = bytes_.get();
    std::size_t size = 0;
    std::uint32_t* const counts = t.counts;
    std::fill(counts, counts + 256, 0u);
    // Move-to-front over the byte values themselves.
    alignas(16) unsigned char front[256 + 16] = {};
    std::memcpy(front, t.used.data(), static_cast<std::size_t>(t.usedCount));
    std::uint32_t run = 0;
    std::uint32_t weight = 1;

    for (int group = 0;; ++group) {
        if (group >= t.selectorCount) {
            return BlockError::BadSymbols;
        }
        // Once per group: the loads of the next 50 symbols stay inside the padding.
        if (in.position() > limit_) {
            return BlockError::Truncated;
        }
        const HuffmanCode& code = t.codes[t.selectors[static_cast<std::size_t>(group)]];
        // One symbol of the block: 0 to go on, 1 at the end of the block, -1 on damage.
        auto take = [&](int symbol) __attribute__((always_inline))->int {
            if (symbol <= 1) {
                // RUNA and RUNB: the run's length in bijective base 2, least significant first.
                if (weight >= RUN_WEIGHT_LIMIT) {
                    return -1;
                }
                run += weight << symbol;
                weight <<= 1;
                return 0;
            }
            if (run != 0) {
                if (run > blockMax_ - size) {
                    return -1;
                }
                const unsigned char b = front[0];
                std::memset(bytes + size, b, run);
                size += run;
                counts[b] += run;
                run = 0;
                weight = 1;
            }
            if (symbol == endOfBlock) {
                return 1;
            }
            if (size >= blockMax_) {
                return -1;
            }
            const unsigned char b = moveToFront(front, static_cast<std::size_t>(symbol - 1));
            bytes[size++] = b;
            ++counts[b];
            return 0;
        };
        for (int k = 0; k < GROUP_SIZE;) {
            in.refill();
            const std::uint32_t entry = code.pairs[in.peek(LOOKUP_BITS)];
            int verdict = 0;
            if (entry == 0) [[unlikely]] {
                const int symbol = code.decodeLong(in);
                verdict = symbol < 0 ? -1 : take(symbol);
                ++k;
            } else if ((entry >> 28) != 0 && k + 1 < GROUP_SIZE) {
                in.consume((entry >> 5) & 31);
                verdict = take(static_cast<int>((entry >> 10) & 511));
                if (verdict == 0) {
                    verdict = take(static_cast<int>((entry >> 19) & 511));
                }
                k += 2;
            } else {
                in.consume(entry & 31);
                verdict = take(static_cast<int>((entry >> 10) & 511));
                ++k;
            }
            if (verdict != 0) [[unlikely]] {
                if (verdict < 0) {
                    return BlockError::BadSymbols;
                }
                blockSize_ = size;
                return BlockError::None;
            }
        }
    }
}

void BlockDecoder::prepareWalk() {
    std::uint32_t next[256];
    std::uint32_t sum = 0;
    for (std::size_t b = 0; b < 256; ++b) {
        next[b] = sum;
        sum += tables_->counts[b];
    }
    // The i-th byte of the last column sits at j in the sorted column: links_[j] leads from j
    // to i (the next byte of the text), back_[i] from i to j (the one before), each with j's byte.
    const unsigned char* bytes = bytes_.get();
    std::uint32_t* links = links_.get();
    std::uint32_t* back = back_.get();
    for (std::uint32_t i = 0; i < blockSize_; ++i) {
        const unsigned char b = bytes[i];
        const std::uint32_t j = next[b]++;
        links[j] = (i << 8) | b;
        back[i] = (j << 8) | b;
    }
    pos_ = origPtr_;
    used_ = 0;
    last_ = -1;
    run_ = 0;
    pending_ = 0;
    randLeft_ = 0;
    randIndex_ = 0;
    crc_ = BLOCK_CRC_INIT;
    // Each step of the walk is a load that depends on the one before and mostly misses the
    // cache. Two walks at once hide half of that: one from the front, straight into the
    // output, and one from the end backwards into bytes_ (free by now), which the first
    // continues from when they meet. Randomised blocks, rare and old, take the one walk.
    half_ = randomised_ ? blockSize_ : (blockSize_ + 1) / 2;
    backLeft_ = blockSize_ - half_;
    backPos_ = origPtr_;
    joined_ = false;
}

void BlockDecoder::join(std::uint32_t pos) {
    // The front walk took its half (faster, by the runs' lengths); the walk from the end
    // finishes its own and should now stand where the front walk is. It does for a block
    // whose bytes form one cycle, as an encoder's always do; otherwise the back half is
    // walked again from the front, as libbz2 walks it.
    const std::uint32_t* links = links_.get();
    const std::uint32_t* back = back_.get();
    unsigned char* tail = bytes_.get();
    for (; backLeft_ != 0; --backLeft_) {
        const std::uint32_t step = back[backPos_];
        backPos_ = step >> 8;
        tail[half_ + backLeft_ - 1] = static_cast<unsigned char>(step);
    }
    if (pos != backPos_) {
        for (std::size_t k = half_; k < blockSize_; ++k) {
            const std::uint32_t link = links[pos];
            pos = link >> 8;
            tail[k] = static_cast<unsigned char>(link);
        }
    }
    joined_ = true;
}

template <bool Randomised>
std::size_t BlockDecoder::walk(unsigned char* out, std::size_t room) {
    const std::uint32_t* const links = links_.get();
    const std::uint32_t* const back = back_.get();
    unsigned char* const tail = bytes_.get();
    unsigned char* o = out;
    unsigned char* const end = out + room;
    std::uint32_t pos = pos_;
    std::uint32_t backPos = backPos_;
    std::size_t backLeft = backLeft_;
    std::size_t used = used_;
    int last = last_;
    int run = run_;
    int randLeft = randLeft_;
    int randIndex = randIndex_;
    const std::size_t size = blockSize_;
    const std::size_t half = half_;
    auto take = [&]() -> unsigned {
        if (used < half) [[likely]] {
            const std::uint32_t link = links[pos];
            pos = link >> 8;
            ++used;
            if (backLeft != 0) {
                const std::uint32_t step = back[backPos];
                backPos = step >> 8;
                tail[half + --backLeft] = static_cast<unsigned char>(step);
            }
            unsigned b = link & 0xFF;
            if constexpr (Randomised) {
                if (randLeft == 0) {
                    randLeft = RANDOMISATION_COUNTS[randIndex];
                    randIndex = (randIndex + 1) & 511;
                }
                --randLeft;
                b ^= randLeft == 1 ? 1u : 0u;
            }
            return b;
        }
        if (!joined_) {
            backPos_ = backPos;
            backLeft_ = backLeft;
            join(pos);
            backLeft = 0;
        }
        return tail[used++];
    };

    BlockError error = BlockError::None;
    while (used < size) {
        // The two fast loops: both walks at once, then the rest from the buffer. Each leaves
        // room for the length byte of a run, so no run is cut inside them.
        if (static_cast<std::size_t>(end - o) >= LONGEST_STEP && !Randomised) {
            if (backLeft != 0 && used + 2 <= half) {
                do {
                    const std::uint32_t step = back[backPos];
                    backPos = step >> 8;
                    tail[half + --backLeft] = static_cast<unsigned char>(step);
                    const std::uint32_t link = links[pos];
                    pos = link >> 8;
                    ++used;
                    const auto b = static_cast<unsigned char>(link);
                    *o++ = b;
                    if (b != last) {
                        last = b;
                        run = 1;
                    } else if (++run == 4) {
                        const std::uint32_t length = links[pos];
                        pos = length >> 8;
                        ++used;
                        std::memset(o, b, length & 0xFF);
                        o += length & 0xFF;
                        last = -1;
                        run = 0;
                    }
                } while (backLeft != 0 && used + 2 <= half && static_cast<std::size_t>(end - o) >= LONGEST_STEP);
                continue;
            }
            if (used >= half && used + 2 <= size) {
                if (!joined_) {
                    backPos_ = backPos;
                    backLeft_ = backLeft;
                    join(pos);
                    backLeft = 0;
                }
                do {
                    const unsigned char b = tail[used++];
                    *o++ = b;
                    if (b != last) {
                        last = b;
                        run = 1;
                    } else if (++run == 4) {
                        const unsigned char length = tail[used++];
                        std::memset(o, b, length);
                        o += length;
                        last = -1;
                        run = 0;
                    }
                } while (used + 2 <= size && static_cast<std::size_t>(end - o) >= LONGEST_STEP);
                continue;
            }
        }
        if (static_cast<std::size_t>(end - o) < LONGEST_STEP) {
            // Near the end of the room: one step at a time, its run kept for the next call.
            if (pending_ != 0 || o == end) {
                break;
            }
            const unsigned b = take();
            *o++ = static_cast<unsigned char>(b);
            if (static_cast<int>(b) != last) {
                last = static_cast<int>(b);
                run = 1;
            } else if (++run == 4) {
                if (used == size) {
                    error = BlockError::CutRun;
                    break;
                }
                pendingByte_ = static_cast<unsigned char>(b);
                pending_ = take();
                last = -1;
                run = 0;
                const std::size_t n = std::min(pending_, static_cast<std::size_t>(end - o));
                std::memset(o, static_cast<int>(b), n);
                o += n;
                pending_ -= n;
            }
            continue;
        }
        const unsigned b = take();
        *o++ = static_cast<unsigned char>(b);
        if (static_cast<int>(b) != last) {
            last = static_cast<int>(b);
            run = 1;
            continue;
        }
        if (++run < 4) {
            continue;
        }
        if (used == size) {
            error = BlockError::CutRun;
            break;
        }
        const unsigned n = take();
        std::memset(o, static_cast<int>(b), n);
        o += n;
        last = -1;
        run = 0;
    }
    pos_ = pos;
    backPos_ = backPos;
    backLeft_ = backLeft;
    used_ = used;
    last_ = last;
    run_ = run;
    randLeft_ = randLeft;
    randIndex_ = randIndex;
    const auto written = static_cast<std::size_t>(o - out);
    crc_ = blockCrc(crc_, out, written);
    if (error != BlockError::None) {
        fail(error);
    } else if (used == size && pending_ == 0) {
        finished_ = true;
        if (~crc_ != storedCrc_) {
            status_ = BlockError::BadCrc;
        }
    }
    return written;
}

std::size_t BlockDecoder::write(unsigned char* out, std::size_t room) {
    if (finished_) {
        return 0;
    }
    std::size_t written = 0;
    if (pending_ != 0) {
        written = std::min(pending_, room);
        std::memset(out, pendingByte_, written);
        crc_ = blockCrc(crc_, out, written);
        pending_ -= written;
        if (pending_ != 0) {
            return written;
        }
    }
    written += randomised_ ? walk<true>(out + written, room - written) : walk<false>(out + written, room - written);
    return written;
}

}  // namespace bmr::bzip2
