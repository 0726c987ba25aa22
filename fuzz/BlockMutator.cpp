/*
 * Both entry points read the bytes into a Stream of block fields, change the fields and write the
 * stream out again, with all choices drawn from a generator seeded by the caller. mutateBlocks
 * works on a fresh copy per attempt: it picks a block and a weighted edit, may replace that
 * block's CRC with the one crcOf reports, and stores the result if it fits. An edit returns false
 * when it does not apply, and the copy is dropped with whatever it had changed. Edits that alter
 * the symbols, the byte map or the tables call the repairs from BlockShape before they return.
 * crossBlocks joins the blocks of two streams without editing any.
 */
#include "BlockMutator.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "BlockShape.h"
#include "BlockTextEdits.h"
#include "bzip2/BlockWriter.h"

namespace bmr::fuzz {

using bzip2::fields::Block;
using bzip2::fields::Stream;

namespace {

// editSelectorCount aims at both sides of this count; selectors at this index and beyond are the
// surplus.
constexpr std::size_t KEPT_SELECTORS = 18002;

// One edit of the stream, mostly of the block at `at`. False when it does not apply.
using Edit = bool (*)(Stream& stream, std::size_t at, Random& random);

// The blocks stay as they are, so after a drop from 9 to 1 a block may hold more than the 100000
// bytes its new level stands for.
bool editLevel(Stream& stream, std::size_t, Random& random) {
    stream.level = 1 + static_cast<int>(below(random, 9));
    return true;
}

bool flipRandomised(Stream& stream, std::size_t at, Random&) {
    stream.blocks[at].randomised = !stream.blocks[at].randomised;
    return true;
}

// Mostly picks values at the edges of two limits: the block's own size and the level's. With 10
// bytes at level 1 the choices are 0, 9, 10, 11, 100010, 100011 or a random value from 0 to 10.
bool editOrigPtr(Stream& stream, std::size_t at, Random& random) {
    Block& b = stream.blocks[at];
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(blockBytes(b), 0xFFFFFF));
    const auto top = static_cast<std::uint32_t>(stream.level) * 100000;
    // The mask keeps the pointer within its 24 bits. For an empty block size - 1 wraps round, and
    // the mask turns it into 0xFFFFFF.
    b.origPtr = pick<std::uint32_t>(random, {0, size - 1, size, size + 1, top + 10, top + 11,
                                             static_cast<std::uint32_t>(below(random, size + 1))}) &
                0xFFFFFF;
    return true;
}

// A byte value more or less in the map: the symbols keep their move-to-front values where
// there still are such, the end of the block moves with the count.
bool editByteMap(Stream& stream, std::size_t at, Random& random) {
    Block& b = stream.blocks[at];
    std::vector<unsigned char> used = b.usedBytes();
    // Taken before the map changes, because endOfBlock is worked out from the map and the old end
    // marker could not be recognised afterwards.
    const std::uint16_t oldEnd = endOfBlock(b);
    if (below(random, 2) == 0 && used.size() < 256) {
        unsigned char c = 0;
        // Ends because fewer than 256 values are in use, so there is an unused one to hit.
        do {
            c = static_cast<unsigned char>(random());
        } while (std::find(used.begin(), used.end(), c) != used.end());
        used.insert(std::lower_bound(used.begin(), used.end(), c), c);
    } else if (used.size() > 1) {
        used.erase(used.begin() + static_cast<std::ptrdiff_t>(below(random, used.size())));
    } else {
        return false;
    }
    b.setUsedBytes(used);
    const std::uint16_t end = endOfBlock(b);
    for (auto& s : b.symbols) {
        // With three bytes in use the end is 4. Taking one out makes it 3: symbol 4 becomes 3, and
        // symbol 3 is lowered to 2 so that it does not turn into an early end. The map keeps at
        // least one byte, so the run symbols 0 and 1 are never changed here.
        s = s == oldEnd ? end : std::min(s, static_cast<std::uint16_t>(end - 1));
    }
    for (auto& table : b.lengths) {
        table.resize(end + 1u, table.back());
    }
    // The alphabet has changed size, so every table is built anew from the remapped symbols.
    fitLengths(b);
    return true;
}

// Adds a copy of a table, up to six, or removes one, down to two. The selectors are handled as
// table numbers throughout and put back once the tables are final.
bool editGroups(Stream& stream, std::size_t at, Random& random) {
    Block& b = stream.blocks[at];
    std::vector<std::uint8_t> groups = b.selectorGroups();
    if (below(random, 2) == 0 && b.lengths.size() < 6) {
        b.lengths.push_back(b.lengths[below(random, b.lengths.size())]);
        for (auto& g : groups) {
            // About a third of the selectors move to the new table. It is a copy, so the moved
            // groups may come from any table and get different codes, but the symbols stay the
            // same.
            g = below(random, 3) == 0 ? static_cast<std::uint8_t>(b.lengths.size() - 1) : g;
        }
    } else if (b.lengths.size() > 2) {
        const std::size_t gone = below(random, b.lengths.size());
        b.lengths.erase(b.lengths.begin() + static_cast<std::ptrdiff_t>(gone));
        for (auto& g : groups) {
            // Selectors of the removed table fall to table 0 and later ones move down by one: with
            // table 1 of three gone, 0, 1, 2 become 0, 0, 1.
            g = g == gone ? 0 : g > gone ? static_cast<std::uint8_t>(g - 1) : g;
        }
    } else {
        return false;
    }
    // firstLengths has one entry per table, so old entries would no longer line up.
    b.firstLengths.clear();
    b.setSelectorGroups(groups);
    return true;
}

bool editSelector(Stream& stream, std::size_t at, Random& random) {
    Block& b = stream.blocks[at];
    std::vector<std::uint8_t> groups = b.selectorGroups();
    if (groups.empty()) {
        return false;
    }
    const std::size_t i = below(random, groups.size());
    groups[i] = static_cast<std::uint8_t>(below(random, b.lengths.size()));
    b.setSelectorGroups(groups);
    if (below(random, 8) == 0) {
        // Written after setSelectorGroups and straight into the stored selectors, since valid
        // values run from 0 to the table count minus one.
        b.selectors[i] = static_cast<std::uint8_t>(b.lengths.size());  // no such group
    } else if (below(random, 2) == 0) {
        fitLengths(b);
    }
    return true;
}

bool editSelectorCount(Stream& stream, std::size_t at, Random& random) {
    Block& b = stream.blocks[at];
    // One selector per 50 symbols, rounded up: 101 symbols need 3. One fewer leaves the last
    // symbols without a selector.
    const std::size_t needed = (b.symbols.size() + 49) / 50;
    const std::size_t count = pick<std::size_t>(
        random, {needed - 1, needed + 1, KEPT_SELECTORS - 1, KEPT_SELECTORS, KEPT_SELECTORS + 1, 32767});
    b.selectors.resize(count, 0);
    // Puts one value into the surplus past the kept selectors. The draw includes the table count
    // itself, which names no table.
    if (count > KEPT_SELECTORS && below(random, 2) == 0) {
        b.selectors[KEPT_SELECTORS + below(random, count - KEPT_SELECTORS)] =
            static_cast<std::uint8_t>(below(random, b.lengths.size() + 1));
    }
    return true;
}

// Changes one table or, in some cases, all of them. The cases range from lengths that no longer
// form a complete code to rebuilt tables that do.
bool editLengths(Stream& stream, std::size_t at, Random& random) {
    Block& b = stream.blocks[at];
    auto& table = b.lengths[below(random, b.lengths.size())];
    const std::size_t s = below(random, table.size());
    switch (below(random, 7)) {
        case 0:
            table[s] = static_cast<std::uint8_t>(std::clamp(table[s] + (below(random, 2) == 0 ? 1 : -1), 1, 20));
            break;
        case 1:
            // A swap keeps the same set of lengths, so the code is as complete as before; only the
            // symbols' codes change.
            std::swap(table[s], table[below(random, table.size())]);
            break;
        case 2:
            table[s] = pick<std::uint8_t>(random, {1, 20});
            break;
        case 3:
            // Every table starts from its own first length, then one gets 0 or 21, the values just
            // outside the 1 to 20 that the other cases keep to.
            b.firstLengths.assign(b.lengths.size(), 0);
            for (std::size_t g = 0; g < b.lengths.size(); ++g) {
                b.firstLengths[g] = b.lengths[g][0];
            }
            b.firstLengths[below(random, b.lengths.size())] = pick<std::uint8_t>(random, {0, 21});
            break;
        case 4:
            fitLengths(b, pick(random, {17, 20}));
            break;
        case 5:
            retable(b, random);
            break;
        default: {
            // The smallest length that gives every symbol a code: 258 symbols need 9 bits. The
            // code is complete only if the table's size is a power of two.
            int fixed = 1;
            while ((std::size_t{1} << fixed) < table.size()) {
                ++fixed;
            }
            std::fill(table.begin(), table.end(), static_cast<std::uint8_t>(fixed));
        }
    }
    return true;
}

// The new symbol is drawn below the end marker, and the last symbol is neither replaced nor
// removed, so these edits leave the block's final symbol in place.
bool editSymbol(Stream& stream, std::size_t at, Random& random) {
    Block& b = stream.blocks[at];
    const std::uint16_t end = endOfBlock(b);
    const std::size_t i = below(random, b.symbols.size());
    const auto symbol = static_cast<std::uint16_t>(below(random, end));
    switch (below(random, 4)) {
        case 0:
            if (i + 1 == b.symbols.size()) {
                return false;
            }
            b.symbols[i] = symbol;
            break;
        case 1:
            b.symbols.insert(b.symbols.begin() + static_cast<std::ptrdiff_t>(i), symbol);
            break;
        case 2:
            if (i + 1 == b.symbols.size()) {
                return false;
            }
            b.symbols.erase(b.symbols.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        default:  // the block ends early
            b.symbols.resize(i);
            b.symbols.push_back(end);
    }
    // The number of symbols may have crossed a multiple of 50: going from 51 to 50 takes the
    // selectors needed from 2 to 1.
    fitSelectors(b);
    return true;
}

// A run of the front byte at the edges of what a run or a block may hold, or a plain run of
// run symbols around the most a run may have.
bool insertRun(Stream& stream, std::size_t at, Random& random) {
    Block& b = stream.blocks[at];
    const std::size_t i = below(random, b.symbols.size());
    std::vector<std::uint16_t> run;
    if (below(random, 3) == 0) {
        const std::size_t count = 19 + below(random, 5);
        for (std::size_t k = 0; k < count; ++k) {
            run.push_back(static_cast<std::uint16_t>(below(random, 2)));
        }
    } else {
        const std::size_t top = static_cast<std::size_t>(stream.level) * 100000;
        // Bytes the level still allows; the min keeps a block already over the limit from wrapping
        // round.
        const std::size_t room = top - std::min(blockBytes(b), top);
        std::size_t z = pick<std::size_t>(random, {1, 2, 3, 4, 5, 251, 252, 255, 256, 257, room, room + 1, room + 2});
        z = std::max<std::size_t>(z, 1) - 1;
        // Writes the length as run symbols, smallest weight first, the reverse of the count in
        // blockBytes. A run of 5 starts as z = 4 and gives 0, then 1, worth 1 + 4. If it lands
        // beside other run symbols they join into one run and the weights shift.
        for (;;) {
            run.push_back((z & 1) != 0 ? 1 : 0);
            if (z < 2) {
                break;
            }
            z = (z - 2) / 2;
        }
    }
    b.symbols.insert(b.symbols.begin() + static_cast<std::ptrdiff_t>(i), run.begin(), run.end());
    fitSelectors(b);
    return true;
}

bool rawBits(Stream& stream, std::size_t at, Random& random) {
    Block& b = stream.blocks[at];
    std::string bits(1 + below(random, 20), '0');
    for (char& c : bits) {
        c = below(random, 2) == 0 ? '0' : '1';
    }
    b.rawSymbol = {below(random, b.symbols.size()), bits};
    return true;
}

bool editBlocks(Stream& stream, std::size_t at, Random& random) {
    auto& blocks = stream.blocks;
    const std::size_t other = below(random, blocks.size());
    switch (below(random, 3)) {
        case 0:
            // The copied block may be an element of this same vector, which vector::insert allows
            // for.
            blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(at), blocks[other]);
            break;
        case 1:
            if (blocks.size() < 2) {
                return false;
            }
            blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        default:
            if (at == other) {
                return false;
            }
            std::swap(blocks[at], blocks[other]);
    }
    return true;
}

bool editEnd(Stream& stream, std::size_t, Random& random) {
    if (stream.tail && below(random, 2) == 0) {
        stream.tail.reset();
    } else {
        stream.combinedCrc = static_cast<std::uint32_t>(random());
    }
    return true;
}

bool breakCrc(Stream& stream, std::size_t at, Random& random) {
    // Flipping a single bit makes the CRC differ from the old one whatever its value.
    stream.blocks[at].crc ^= std::uint32_t{1} << below(random, 32);
    return true;
}

// The edits by how often they are tried; whether the edited block's CRC is made right after.
struct Kind {
    Edit edit;
    int weight;
    // Must stay false for editBlocks, which may erase the last block and leave the index past the
    // end, and for breakCrc, whose change would be undone.
    bool fixCrc;
};
constexpr std::array KINDS = {
    Kind{editLevel, 1, false},        Kind{flipRandomised, 1, true}, Kind{editOrigPtr, 2, true},
    Kind{editByteMap, 2, true},       Kind{editGroups, 2, true},     Kind{editSelector, 3, true},
    Kind{editSelectorCount, 2, true}, Kind{editLengths, 4, true},    Kind{editSymbol, 4, true},
    Kind{insertRun, 3, true},         Kind{rawBits, 1, false},       Kind{editText, 6, true},
    Kind{editToPieceEnd, 1, true},    Kind{editBlocks, 2, false},    Kind{editEnd, 1, false},
    Kind{breakCrc, 1, false},
};

const Kind& pickKind(Random& random) {
    int total = 0;
    for (const Kind& k : KINDS) {
        total += k.weight;
    }
    // Each weight is taken off n until it goes below zero: 0 picks editLevel, 1 flipRandomised, 2
    // and 3 editOrigPtr. As n is below the total, the loop always returns and the line after it is
    // not reached.
    auto n = static_cast<int>(below(random, static_cast<std::size_t>(total)));
    for (const Kind& k : KINDS) {
        if ((n -= k.weight) < 0) {
            return k;
        }
    }
    return KINDS[0];
}

// Writes everything or nothing; 0 tells the caller that the bytes were empty or did not fit.
std::size_t store(const std::string& bytes, std::uint8_t* out, std::size_t maxSize) {
    if (bytes.size() > maxSize || bytes.empty()) {
        return 0;
    }
    std::memcpy(out, bytes.data(), bytes.size());
    return bytes.size();
}

}  // namespace

std::size_t mutateBlocks(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed, const CrcOf& crcOf) {
    const auto parsed = bzip2::fields::parse({data, size});
    if (!parsed) {
        return 0;
    }
    Random random(seed);
    for (int attempt = 0; attempt < 4; ++attempt) {
        // A fresh copy drops what a failed attempt changed, while the generator runs on so that
        // the next attempt draws differently.
        Stream stream = *parsed;
        if (stream.blocks.empty()) {
            // An empty stream gets a block to work on.
            stream.blocks.push_back(bzip2::fields::encodeBlock(std::string(1 + below(random, 8), 'a')));
        }
        const std::size_t at = below(random, stream.blocks.size());
        const Kind& kind = pickKind(random);
        if (!kind.edit(stream, at, random)) {
            continue;
        }
        // Mostly with the block's own CRC, so that its bytes are checked and decoding goes on
        // to the next block; sometimes with the old one.
        if (kind.fixCrc && below(random, 8) != 0) {
            // Holds only the edited block, so that crcOf gives the CRC of its bytes alone. The
            // level is read after the edit because editToPieceEnd changes it. If crcOf gives
            // nothing, the block keeps the CRC it has.
            Stream one;
            one.level = stream.level;
            one.blocks.push_back(stream.blocks[at]);
            if (const auto crc = crcOf(bzip2::fields::write(one))) {
                stream.blocks[at].crc = *crc;
            }
        }
        if (const std::size_t n = store(bzip2::fields::write(stream), data, maxSize)) {
            return n;
        }
    }
    return 0;
}

std::size_t crossBlocks(const std::uint8_t* a, std::size_t aSize, const std::uint8_t* b, std::size_t bSize,
                        std::uint8_t* out, std::size_t maxSize, unsigned seed) {
    const auto first = bzip2::fields::parse({a, aSize});
    const auto second = bzip2::fields::parse({b, bSize});
    if (!first || !second) {
        return 0;
    }
    Random random(seed);
    Stream stream = *first;
    // Keeps from none to all of the first stream's blocks, and the second likewise gives from none
    // to all of its last ones. The level stays that of the first stream.
    stream.blocks.resize(below(random, first->blocks.size() + 1));
    const std::size_t from = below(random, second->blocks.size() + 1);
    stream.blocks.insert(stream.blocks.end(), second->blocks.begin() + static_cast<std::ptrdiff_t>(from),
                         second->blocks.end());
    stream.tail = second->tail;
    // The first stream's combined CRC belonged to its own list of blocks, not to the joined one.
    stream.combinedCrc.reset();
    return store(bzip2::fields::write(stream), out, maxSize);
}

}  // namespace bmr::fuzz
