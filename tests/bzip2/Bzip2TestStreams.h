#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bzip2/Bzip2Framing.h"

namespace bmr::test {

// Words and numbers: compresses about as well as game data, and has no long runs.
std::string pseudoText(std::size_t n, unsigned seed);

// Random bytes drawn from one set, no byte the same as the one before it (runs would add
// their lengths as byte values). A block of exactly these values lists them in its table
// of used bytes: a 16-bit map of the used groups of 16 values and a 16-bit map for each.
std::string bytesFrom(const std::set<unsigned char>& set, std::size_t n, unsigned seed);

// The byte values whose group maps spell a 48-bit magic in groups 1, 2 and 3, so that the
// magic lies inside each block made of them, 121 bits after the block's own magic; with
// copies up to 5, again in groups 4 to 6, and so on, each 48 bits after the one before.
std::set<unsigned char> spelling(std::uint64_t magic, unsigned copies = 1);
// Every value of the set once, then n more drawn as bytesFrom does: a block of them lists
// exactly the set, however short.
std::string everyValueThen(const std::set<unsigned char>& set, std::size_t n, unsigned seed);

// A valid stream of n copies of the one block of oneBlock (a stream of a single block),
// bit for bit, with the combined CRC that n copies give: as many blocks as wanted, each as
// small as the block given.
std::string repeatBlock(const std::string& oneBlock, std::size_t n);
// The blocks of streams of a single block each (of one level), one after the other in one
// stream, with its combined CRC.
std::string joinBlocks(const std::vector<std::string>& oneBlockStreams);

// libbz2's own compression, at a level from 1 to 9.
std::string compressWith(const std::string& content, int level);
// What libbz2 decodes from a whole stream at once, if it succeeds.
std::optional<std::string> referenceDecode(const std::string& stream);

std::vector<MagicPosition> candidates(const std::string& stream);
std::string flipBit(std::string s, std::uint64_t bit);

}  // namespace bmr::test
