/*
 * Encodes data as a bzip2 stream of exactly one block, with knobs that replace single fields or
 * steps so that tests can make unusual or malformed streams. Data passes through run-length
 * coding, optional randomisation, the sort of its rotations, move-to-front with zero runs, and
 * prefix codes chosen per 50 symbols. Each stage finishes in memory before the next, and the
 * fields are written only at the end, in stream order. A knob often changes what is written
 * without changing the values computed around it, so the fields may disagree on purpose. The sort
 * compares whole rotations, which suits small inputs.
 */
#include "BlockWriter.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "bzip2/BlockDecoder.h"
#include "bzip2/RandomisedBlocks.h"

namespace bmr::bzip2::test {

namespace {

// Packs bits from the top of each byte down. used counts all bits in out, and a new zero byte is
// opened whenever it is a multiple of 8, so the unused bits of the last byte stay zero.
struct Bits {
    std::string out;
    unsigned used = 0;
    // Writes the low count bits of value, highest first, and ignores the bits above them. Putting
    // 5 in 3 bits into an empty writer gives the byte 0xA0.
    void put(std::uint64_t value, unsigned count) {
        for (unsigned k = count; k-- > 0;) {
            if (used % 8 == 0) {
                out.push_back('\0');
            }
            if (((value >> k) & 1u) != 0) {
                out.back() = static_cast<char>(static_cast<unsigned char>(out.back()) | (0x80u >> (used % 8)));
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

// Returns the start of each rotation in sorted order, comparing bytes as unsigned. For "banana"
// that is 5, 3, 1, 0, 4, 2.
std::vector<std::size_t> sortRotations(const std::string& s) {
    const std::size_t n = s.size();
    std::vector<std::size_t> rows(n);
    std::iota(rows.begin(), rows.end(), 0);
    std::sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
        for (std::size_t k = 0; k < n; ++k) {
            const auto x = static_cast<unsigned char>(s[(a + k) % n]);
            const auto y = static_cast<unsigned char>(s[(b + k) % n]);
            if (x != y) {
                return x < y;
            }
        }
        // Periodic data such as "abab" has equal rotations; ordering them by start keeps the
        // result the same on every run.
        return a < b;
    });
    return rows;
}

// Writes a run length in digits worth 1 (symbol 0) or 2 (symbol 1), lowest first, with place
// values 1, 2, 4 and so on. A run of 5 becomes 0, 1, as 1 + 2 * 2. z must be at least 1, since the
// decrement would wrap 0 round.
void putZeroRun(std::vector<int>& symbols, std::size_t z) {
    --z;
    for (;;) {
        symbols.push_back((z & 1) != 0 ? 1 : 0);
        if (z < 2) {
            break;
        }
        z = (z - 2) / 2;
    }
}

}  // namespace

std::string runLengthEncode(const std::string& data) {
    std::string out;
    for (std::size_t i = 0; i < data.size();) {
        std::size_t n = 1;
        while (i + n < data.size() && data[i + n] == data[i] && n < 255) {
            ++n;
        }
        // Four equal bytes are always followed by a count of further ones, even when it is 0. A
        // run of 300 splits at 255: four bytes and 251, then four bytes and 41.
        if (n < 4) {
            out.append(n, data[i]);
        } else {
            out.append(4, data[i]);
            out.push_back(static_cast<char>(n - 4));
        }
        i += n;
    }
    return out;
}

std::string encodeStream(const std::string& data, const BlockKnobs& knobs) {
    std::string walked = knobs.preEncoded ? data : runLengthEncode(data);
    // Each table entry is the length of a stretch, and the last byte but one of the stretch has
    // its low bit flipped: with a count of 5, the fourth byte. This has to come after run-length
    // coding and before the sort, because a decoder undoes it between those two steps.
    if (knobs.randomised) {
        int left = 0;
        int index = 0;
        for (char& c : walked) {
            if (left == 0) {
                left = RANDOMISATION_COUNTS[index];
                index = (index + 1) & 511;
            }
            --left;
            if (left == 1) {
                c = static_cast<char>(c ^ 1);
            }
        }
    }
    const std::vector<std::size_t> rows = sortRotations(walked);
    const std::size_t n = walked.size();
    std::string last(n, '\0');
    std::uint32_t origPtr = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The byte before each rotation's start is its last byte. "banana" gives "nnbaaa", and
        // origPtr is 3, the row of the unrotated text.
        last[i] = walked[(rows[i] + n - 1) % n];
        if (rows[i] == 0) {
            origPtr = static_cast<std::uint32_t>(i);
        }
    }

    std::array<bool, 256> used{};
    for (char c : walked) {
        used[static_cast<unsigned char>(c)] = true;
    }
    // The list starts with the used bytes in ascending order, the order a decoder rebuilds from
    // the map of used bytes.
    std::vector<unsigned char> front;
    for (int b = 0; b < 256; ++b) {
        if (used[static_cast<std::size_t>(b)]) {
            front.push_back(static_cast<unsigned char>(b));
        }
    }
    // Symbols 0 and 1 are run digits, place k above 0 in the list is symbol k + 1, and the last
    // symbol ends the block. Place 0 has no symbol of its own because it goes into runs.
    const int alphabet = static_cast<int>(front.size()) + 2;
    std::vector<int> symbols;
    std::size_t zeros = 0;
    for (char c : last) {
        const auto at = static_cast<std::size_t>(std::find(front.begin(), front.end(), static_cast<unsigned char>(c)) -
                                                 front.begin());
        if (at == 0) {
            ++zeros;
            continue;
        }
        // A pending run has to be written before the symbol that ends it, and once more after the
        // loop if the data ends in one.
        if (zeros != 0) {
            putZeroRun(symbols, zeros);
            zeros = 0;
        }
        symbols.push_back(static_cast<int>(at) + 1);
        front.erase(front.begin() + static_cast<std::ptrdiff_t>(at));
        front.insert(front.begin(), static_cast<unsigned char>(c));
    }
    if (zeros != 0) {
        putZeroRun(symbols, zeros);
    }
    symbols.insert(symbols.end(), static_cast<std::size_t>(knobs.extraRunA), 0);
    // Neighbouring run digits read as one number, so extra digits after a run at the end of the
    // data lengthen it: 1 followed by another 1 reads as 1 + 2 = 3.
    if (knobs.extraRun != 0) {
        putZeroRun(symbols, knobs.extraRun);
    }
    symbols.push_back(alphabet - 1);

    // The shortest equal length that gives every symbol a code: an alphabet of 258 needs 9 bits.
    int fixed = 1;
    while ((1 << fixed) < alphabet) {
        ++fixed;
    }
    // Only the tables are clamped to 0 to 7; the count field further down is written from the knob
    // itself.
    std::vector<std::vector<int>> lengths(static_cast<std::size_t>(std::clamp(knobs.groups, 0, 7)),
                                          std::vector<int>(static_cast<std::size_t>(alphabet), fixed));
    std::vector<std::vector<std::uint32_t>> codes = {};
    for (std::size_t g = 0; g < lengths.size(); ++g) {
        for (int s = 0; s < alphabet; ++s) {
            if (knobs.length) {
                lengths[g][static_cast<std::size_t>(s)] = knobs.length(static_cast<int>(g), s, fixed);
            }
        }
        // Canonical codes: by length, then by symbol.
        std::vector<int> order(static_cast<std::size_t>(alphabet));
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return lengths[g][static_cast<std::size_t>(a)] < lengths[g][static_cast<std::size_t>(b)];
        });
        std::vector<std::uint32_t> code(static_cast<std::size_t>(alphabet));
        std::uint32_t next = 0;
        int at = lengths[g][static_cast<std::size_t>(order[0])];
        for (int s : order) {
            const int l = lengths[g][static_cast<std::size_t>(s)];
            // Moving to a longer length appends zeros to the next code. Lengths 1, 2, 2 give 0,
            // 10, 11.
            next <<= std::max(0, l - at);
            at = l;
            code[static_cast<std::size_t>(s)] = next++;
        }
        codes.push_back(code);
    }

    // One selector serves 50 symbols, rounded up: 50 symbols need one, 51 need two. The end symbol
    // makes this at least one.
    const std::size_t selectorsNeeded = (symbols.size() + 49) / 50;
    const int selectorCount = knobs.selectorCount.value_or(static_cast<int>(selectorsNeeded) + knobs.selectorDelta);
    std::vector<int> selectors(static_cast<std::size_t>(selectorCount), 0);
    if (knobs.cycleSelectors) {
        for (std::size_t i = 0; i < selectors.size(); ++i) {
            selectors[i] = static_cast<int>(i) % knobs.groups;
        }
    }

    // The checksum covers data as passed in. With preEncoded that is the run-length coded form, so
    // the checksum of the expanded content has to come through knobs.crc.
    const std::uint32_t crc =
        knobs.crc.value_or(~blockCrc(BLOCK_CRC_INIT, reinterpret_cast<const unsigned char*>(data.data()), data.size()));
    Bits w;
    w.out = "BZh";
    w.out.push_back(static_cast<char>('0' + knobs.level));
    // The four header bytes were added directly, so the bit count has to be brought level with
    // them.
    w.used = 32;
    w.put(0x314159265359, 48);
    w.put(crc, 32);
    w.put(knobs.randomised ? 1 : 0, 1);
    w.put(knobs.origPtr.value_or(origPtr), 24);
    std::uint32_t ranges = 0;
    for (int r = 0; r < 16; ++r) {
        for (int v = 0; v < 16; ++v) {
            if (used[static_cast<std::size_t>(r * 16 + v)] && !knobs.emptyMap) {
                ranges |= 0x8000u >> r;
            }
        }
    }
    w.put(ranges, 16);
    for (int r = 0; r < 16; ++r) {
        if ((ranges & (0x8000u >> r)) != 0) {
            std::uint32_t values = 0;
            for (int v = 0; v < 16; ++v) {
                if (used[static_cast<std::size_t>(r * 16 + v)]) {
                    values |= 0x8000u >> v;
                }
            }
            w.put(values, 16);
        }
    }
    w.put(static_cast<unsigned>(knobs.groups), 3);
    w.put(static_cast<unsigned>(selectorCount), 15);
    std::vector<int> groupOrder(static_cast<std::size_t>(std::max(knobs.groups, 7)));
    std::iota(groupOrder.begin(), groupOrder.end(), 0);
    for (std::size_t i = 0; i < selectors.size(); ++i) {
        const int s = selectors[i];
        int at = 0;
        // A forced place does not move groupOrder, so the selectors after it are still coded
        // against the list as it was.
        if (knobs.selectorAt && static_cast<std::size_t>(knobs.selectorAt->first) == i) {
            at = knobs.selectorAt->second;
        } else if (knobs.selectorValue) {
            at = *knobs.selectorValue;
        } else {
            at = static_cast<int>(std::find(groupOrder.begin(), groupOrder.end(), s) - groupOrder.begin());
            groupOrder.erase(groupOrder.begin() + at);
            groupOrder.insert(groupOrder.begin(), s);
        }
        // Unary: as many ones as the place, then a zero, so place 2 is 110.
        w.put((1u << at) - 1, static_cast<unsigned>(at));
        w.put(0, 1);
    }
    for (const auto& l : lengths) {
        // Each length is coded as steps from the one before, 10 for up and 11 for down, and a 0
        // accepts it; going from 4 to 6 is 10 10 0. A firstLength other than l[0] only adds steps
        // before the first symbol.
        int current = knobs.firstLength.value_or(l[0]);
        w.put(static_cast<unsigned>(current), 5);
        for (int target : l) {
            for (; current < target; ++current) {
                w.put(2, 2);
            }
            for (; current > target; --current) {
                w.put(3, 2);
            }
            w.put(0, 1);
        }
    }
    for (std::size_t k = 0; k < symbols.size(); ++k) {
        if (knobs.rawSymbol && knobs.rawSymbol->first == k) {
            w.putText(knobs.rawSymbol->second);
            continue;
        }
        // When there are too few selectors, the last one serves the remaining symbols; with none
        // at all, table 0 does.
        const auto g = selectors.empty() ? std::size_t{0}
                                         : static_cast<std::size_t>(selectors[std::min(k / 50, selectors.size() - 1)]);
        const int s = symbols[k];
        w.put(codes[g][static_cast<std::size_t>(s)], static_cast<unsigned>(lengths[g][static_cast<std::size_t>(s)]));
    }
    w.put(0x177245385090, 48);
    // The combined CRC of a single block equals that block's CRC, since it starts from zero.
    w.put(crc, 32);
    return w.out;
}

}  // namespace bmr::bzip2::test
