/*
 * Measures and decodes a block's fields, and rebuilds its selectors and code lengths after an
 * edit. blockBytes and walkedText read run symbols by the same weights, and walkedText relies on
 * the size from blockBytes to refuse blocks it should not walk. The repairs have an order:
 * fitLengths counts symbols by the selectors' groups, so the selectors and the number of tables
 * must be settled first, as retable does.
 */
#include "BlockShape.h"

#include <algorithm>
#include <queue>

namespace bmr::fuzz {

using bzip2::fields::Block;

namespace {

constexpr std::size_t GROUP_SIZE = 50;

// Huffman code lengths for these counts, each at least 1; counts are flattened until no code
// is longer than maxLength, as encoders do.
std::vector<std::uint8_t> huffmanLengths(std::vector<std::uint64_t> counts, int maxLength) {
    const std::size_t n = counts.size();
    for (auto& c : counts) {
        c = std::max<std::uint64_t>(c, 1);
    }
    for (;;) {
        std::vector<std::size_t> parent(2 * n, 0);
        using Node = std::pair<std::uint64_t, std::size_t>;
        // Smallest count first, equal counts by lower index, so the same counts give the same
        // lengths. Counts 1, 1, 2 join the first two into node 3, then that with the third, for
        // lengths 2, 2, 1.
        std::priority_queue<Node, std::vector<Node>, std::greater<>> queue;
        for (std::size_t i = 0; i < n; ++i) {
            queue.push({counts[i], i});
        }
        std::size_t next = n;
        while (queue.size() > 1) {
            const Node a = queue.top();
            queue.pop();
            const Node b = queue.top();
            queue.pop();
            parent[a.second] = next;
            parent[b.second] = next;
            queue.push({a.first + b.first, next++});
        }
        std::vector<std::uint8_t> lengths(n);
        int longest = 0;
        for (std::size_t i = 0; i < n; ++i) {
            int depth = 0;
            // Climbs to the root, which is the node made last.
            for (std::size_t at = i; at != next - 1; at = parent[at]) {
                ++depth;
            }
            // A lone symbol is itself the root at depth 0 but still needs a code of one bit.
            lengths[i] = static_cast<std::uint8_t>(std::max(depth, 1));
            longest = std::max(longest, depth);
        }
        if (longest <= maxLength) {
            return lengths;
        }
        for (auto& c : counts) {
            // Halving narrows the gaps and so flattens the tree: 16 against 1 becomes 9 against 1.
            c = 1 + c / 2;
        }
    }
}

}  // namespace

// With three bytes in use, 0 and 1 are the run symbols, 2 and 3 stand for move-to-front positions
// 1 and 2, and 4 ends the block.
std::uint16_t endOfBlock(const Block& block) { return static_cast<std::uint16_t>(block.usedBytes().size() + 1); }

std::size_t blockBytes(const Block& block) {
    std::size_t size = 0;
    std::size_t weight = 1;
    for (std::uint16_t s : block.symbols) {
        if (s <= 1) {
            // Symbol 0 adds the weight once and symbol 1 twice, and the weight doubles along the
            // run: 0, 1 makes 1 + 4 = 5 bytes.
            size += weight << s;
            // The cap keeps a very long row of run symbols from shifting the weight out of range.
            weight = std::min<std::size_t>(weight * 2, std::size_t{1} << 40);
            continue;
        }
        weight = 1;
        size += s == endOfBlock(block) ? 0 : 1;
    }
    return size;
}

std::string walkedText(const Block& block) {
    const std::vector<unsigned char> used = block.usedBytes();
    const std::size_t size = blockBytes(block);
    if (used.empty() || block.origPtr >= size || size > 2000000) {
        return {};
    }
    std::vector<unsigned char> front(used);
    std::string last;
    std::size_t run = 0;
    std::size_t weight = 1;
    for (std::uint16_t s : block.symbols) {
        if (s <= 1) {
            run += weight << s;
            weight *= 2;
            continue;
        }
        // A pending run repeats the front byte as it was before this symbol moves another one
        // there.
        last.append(run, static_cast<char>(front[0]));
        run = 0;
        weight = 1;
        if (s == endOfBlock(block) || s - 1u >= front.size()) {
            continue;
        }
        const unsigned char b = front[s - 1u];
        front.erase(front.begin() + (s - 1));
        front.insert(front.begin(), b);
        last.push_back(static_cast<char>(b));
    }
    last.append(run, static_cast<char>(front[0]));
    std::vector<std::uint32_t> next(256, 0);
    for (char c : last) {
        ++next[static_cast<unsigned char>(c)];
    }
    std::uint32_t sum = 0;
    // Turns the counts into the first sorted position of each byte value. For the bytes "bab", a
    // starts at 0 and b at 1, and the links become 1, 0, 2.
    for (auto& n : next) {
        const std::uint32_t count = n;
        n = sum;
        sum += count;
    }
    std::vector<std::uint32_t> links(last.size());
    for (std::uint32_t i = 0; i < last.size(); ++i) {
        links[next[static_cast<unsigned char>(last[i])]++] = i;
    }
    std::string text;
    std::uint32_t pos = block.origPtr;
    for (std::size_t k = 0; k < last.size(); ++k) {
        // The link is followed before a byte is taken, since origPtr is a position in sorted order
        // and not in last.
        pos = links[pos];
        text.push_back(last[pos]);
    }
    return text;
}

void fitSelectors(Block& block) {
    std::vector<std::uint8_t> groups = block.selectorGroups();
    const std::size_t needed = (block.symbols.size() + GROUP_SIZE - 1) / GROUP_SIZE;
    // Falls back to table 0 when there is no last selector to repeat or its group reads as 255.
    const std::uint8_t fill = groups.empty() || groups.back() == 255 ? 0 : groups.back();
    groups.resize(needed, fill);
    for (auto& g : groups) {
        g = g == 255 ? 0 : g;
    }
    block.setSelectorGroups(groups);
}

void fitLengths(Block& block, int maxLength) {
    const std::size_t alphabet = endOfBlock(block) + 1u;
    const std::vector<std::uint8_t> groups = block.selectorGroups();
    std::vector<std::vector<std::uint64_t>> counts(block.lengths.size(), std::vector<std::uint64_t>(alphabet, 0));
    for (std::size_t k = 0; k < block.symbols.size() && !groups.empty(); ++k) {
        // Symbols past the last selector count towards the last group: with two selectors, symbol
        // 125 goes to index 1 rather than 2.
        const std::uint8_t g = groups[std::min(k / GROUP_SIZE, groups.size() - 1)];
        if (g < counts.size() && block.symbols[k] < alphabet) {
            // Each use weighs 16 against the floor of 1 that huffmanLengths gives unused symbols,
            // so those tend to get the longer codes.
            counts[g][block.symbols[k]] += 16;
        }
    }
    for (std::size_t g = 0; g < block.lengths.size(); ++g) {
        block.lengths[g] = huffmanLengths(counts[g], maxLength);
    }
    block.firstLengths.clear();
}

void retable(Block& block, Random& random) {
    const std::size_t groups = 2 + below(random, 5);
    const bool inTurn = below(random, 2) == 0;
    std::vector<std::uint8_t> selectors((block.symbols.size() + GROUP_SIZE - 1) / GROUP_SIZE);
    for (std::size_t i = 0; i < selectors.size(); ++i) {
        selectors[i] = static_cast<std::uint8_t>(inTurn ? i % groups : below(random, groups));
    }
    // Empty tables only set the count here; fitLengths takes the number of tables from them and
    // fills them in.
    block.lengths.assign(groups, {});
    block.setSelectorGroups(selectors);
    fitLengths(block, below(random, 4) == 0 ? 20 : 17);
}

}  // namespace bmr::fuzz
