/*
 * Builds a bzip2 block from plain data, one encoding stage after another, and lets knobs bend
 * single fields. encodeBlock run-length encodes the data, sorts its rotations, codes the last
 * column as move-to-front positions and zero runs, then adds code lengths and selectors. The
 * result is a Block of fields; encodeStream wraps it in a Stream and leaves the bits to write.
 */
#include "bzip2/BlockWriter.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "bzip2/BlockDecoder.h"
#include "bzip2/RandomisedBlocks.h"

namespace bmr::bzip2::fields {

namespace {

// The rotations of s in order, equal ones by their start: prefix doubling, so that a text of
// one repeated byte sorts as fast as any other.
std::vector<std::size_t> sortRotations(const std::string& s) {
    // rank[i] orders the rotation at i by its first k bytes, and pairing it with the rank k
    // further on orders 2k bytes. "aba" is settled in the first round: the rotations aab, aba, baa
    // give rows {2, 0, 1}. An empty text returns after one round too, through k * 2 >= n.
    const std::size_t n = s.size();
    std::vector<std::size_t> rows(n);
    std::iota(rows.begin(), rows.end(), 0);
    std::vector<std::size_t> rank(n);
    for (std::size_t i = 0; i < n; ++i) {
        rank[i] = static_cast<unsigned char>(s[i]);
    }
    std::vector<std::size_t> next(n);
    for (std::size_t k = 1;; k *= 2) {
        auto key = [&](std::size_t i) { return std::pair{rank[i], rank[(i + k) % n]}; };
        std::sort(rows.begin(), rows.end(),
                  [&](std::size_t a, std::size_t b) { return key(a) != key(b) ? key(a) < key(b) : a < b; });
        std::size_t classes = 0;
        for (std::size_t j = 0; j < n; ++j) {
            if (j != 0 && key(rows[j]) != key(rows[j - 1])) {
                ++classes;
            }
            // Goes to a second array because key still reads the old ranks.
            next[rows[j]] = classes;
        }
        rank.swap(next);
        // Compared over k * 2 bytes now: all rotations told apart, or the ones left equal are
        // equal all round.
        if (classes + 1 == n || k * 2 >= n) {
            return rows;
        }
    }
}

// Writes z in base 2 with the digits 1 and 2, lowest first, as symbols 0 and 1. For 5 it writes 0,
// 1, meaning 1 * 1 + 2 * 2. z must be at least 1, or the decrement wraps; callers test for zero
// first.
void putZeroRun(std::vector<std::uint16_t>& symbols, std::size_t z) {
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
        // A run is cut at 255, four bytes and a length of up to 251. 300 equal bytes become four
        // with length 251, then four with length 41.
        while (i + n < data.size() && data[i + n] == data[i] && n < 255) {
            ++n;
        }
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

std::string runLengthDecode(const std::string& walked) {
    std::string out;
    int run = 0;
    for (std::size_t i = 0; i < walked.size(); ++i) {
        const char c = walked[i];
        out.push_back(c);
        // A run of 0 marks that the byte before was a length, which must not count as the start of
        // a run even if it equals c.
        run = i != 0 && walked[i - 1] == c && run != 0 ? run + 1 : 1;
        if (run == 4 && i + 1 < walked.size()) {
            out.append(static_cast<unsigned char>(walked[++i]), c);
            run = 0;
        }
    }
    return out;
}

Block encodeBlock(const std::string& data, const BlockKnobs& knobs) {
    std::string walked = knobs.preEncoded ? data : runLengthEncode(data);
    if (knobs.randomised) {
        int left = 0;
        int index = 0;
        for (char& c : walked) {
            if (left == 0) {
                left = RANDOMISATION_COUNTS[index];
                index = (index + 1) & 511;
            }
            --left;
            // Flips the low bit of the last but one byte of each stretch, before sorting, so the
            // map and symbols describe the flipped bytes.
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
        // The byte before each rotation's start, wrapping round. For "aba" the rows {2, 0, 1} give
        // "baa" with origPtr 1, the row that starts at 0.
        last[i] = walked[(rows[i] + n - 1) % n];
        if (rows[i] == 0) {
            origPtr = static_cast<std::uint32_t>(i);
        }
    }

    std::array<bool, 256> used{};
    for (char c : walked) {
        used[static_cast<unsigned char>(c)] = true;
    }
    std::vector<unsigned char> front;
    for (int b = 0; b < 256; ++b) {
        if (used[static_cast<std::size_t>(b)]) {
            front.push_back(static_cast<unsigned char>(b));
        }
    }
    Block block;
    // An empty map changes only this field; the symbols below are still coded against the real
    // byte values.
    block.setUsedBytes(knobs.emptyMap ? std::vector<unsigned char>{} : front);
    const int alphabet = static_cast<int>(front.size()) + 2;
    std::vector<std::uint16_t>& symbols = block.symbols;
    std::size_t zeros = 0;
    for (char c : last) {
        const auto at = static_cast<std::size_t>(std::find(front.begin(), front.end(), static_cast<unsigned char>(c)) -
                                                 front.begin());
        if (at == 0) {
            ++zeros;
            continue;
        }
        if (zeros != 0) {
            putZeroRun(symbols, zeros);
            zeros = 0;
        }
        // Position 0 goes into runs, which own symbols 0 and 1, so position 1 becomes symbol 2.
        symbols.push_back(static_cast<std::uint16_t>(at + 1));
        front.erase(front.begin() + static_cast<std::ptrdiff_t>(at));
        front.insert(front.begin(), static_cast<unsigned char>(c));
    }
    if (zeros != 0) {
        putZeroRun(symbols, zeros);
    }
    symbols.insert(symbols.end(), static_cast<std::size_t>(knobs.extraRunA), 0);
    if (knobs.extraRun != 0) {
        putZeroRun(symbols, knobs.extraRun);
    }
    symbols.push_back(static_cast<std::uint16_t>(alphabet - 1));

    // The shortest length with room for every symbol: an alphabet of 5 gets 3 bits, leaving 3
    // codes unused.
    int fixed = 1;
    while ((1 << fixed) < alphabet) {
        ++fixed;
    }
    block.lengths.assign(
        static_cast<std::size_t>(std::clamp(knobs.groups, 0, 7)),
        std::vector<std::uint8_t>(static_cast<std::size_t>(alphabet), static_cast<std::uint8_t>(fixed)));
    for (std::size_t g = 0; g < block.lengths.size(); ++g) {
        for (int s = 0; s < alphabet && knobs.length; ++s) {
            block.lengths[g][static_cast<std::size_t>(s)] =
                static_cast<std::uint8_t>(knobs.length(static_cast<int>(g), s, fixed));
        }
        if (knobs.firstLength) {
            block.firstLengths.push_back(static_cast<std::uint8_t>(*knobs.firstLength));
        }
    }

    const std::size_t selectorsNeeded = (symbols.size() + 49) / 50;
    const int selectorCount = knobs.selectorCount.value_or(static_cast<int>(selectorsNeeded) + knobs.selectorDelta);
    std::vector<std::uint8_t> groups(static_cast<std::size_t>(std::max(selectorCount, 0)), 0);
    if (knobs.cycleSelectors) {
        for (std::size_t i = 0; i < groups.size(); ++i) {
            groups[i] = static_cast<std::uint8_t>(static_cast<int>(i) % knobs.groups);
        }
    }
    block.setSelectorGroups(groups);
    // Overrides the move-to-front values after coding, so the other selectors are not recomputed.
    // selectorAt wins over selectorValue at its index.
    for (std::size_t i = 0; i < block.selectors.size(); ++i) {
        if (knobs.selectorAt && static_cast<std::size_t>(knobs.selectorAt->first) == i) {
            block.selectors[i] = static_cast<std::uint8_t>(knobs.selectorAt->second);
        } else if (knobs.selectorValue) {
            block.selectors[i] = static_cast<std::uint8_t>(*knobs.selectorValue);
        }
    }
    block.rawSymbol = knobs.rawSymbol;
    // The default covers data as passed in, before any run coding or flipping done here.
    block.crc =
        knobs.crc.value_or(~blockCrc(BLOCK_CRC_INIT, reinterpret_cast<const unsigned char*>(data.data()), data.size()));
    block.randomised = knobs.randomised;
    block.origPtr = knobs.origPtr.value_or(origPtr);
    return block;
}

std::string encodeStream(const std::string& data, const BlockKnobs& knobs) {
    Stream stream;
    stream.level = knobs.level;
    stream.blocks.push_back(encodeBlock(data, knobs));
    return write(stream);
}

}  // namespace bmr::bzip2::fields
