#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "bzip2/BlockFields.h"

// What the block mutator needs to know of a block's fields, and the repairs that keep an
// edited block well-formed where the edit itself should be the only fault.
namespace bmr::fuzz {

using Random = std::mt19937;

inline std::size_t below(Random& random, std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); }

template <typename T>
T pick(Random& random, std::initializer_list<T> choices) {
    return *(choices.begin() + below(random, choices.size()));
}

// The symbol that ends the block: the byte map's count and the two run symbols.
std::uint16_t endOfBlock(const bzip2::fields::Block& block);

// Bytes the symbols make before their runs of four are expanded (the start pointer's range).
std::size_t blockBytes(const bzip2::fields::Block& block);

// The bytes the block's walk gives from its start pointer, with move-to-front and the
// transform undone as a decoder does; empty where the pointer lies outside the block.
std::string walkedText(const bzip2::fields::Block& block);

// As many selectors as the symbols need, the added ones repeating the last.
void fitSelectors(bzip2::fields::Block& block);

// Code lengths from how often each group's symbols occur: complete codes, every symbol with
// one, none longer than maxLength.
void fitLengths(bzip2::fields::Block& block, int maxLength = 17);

// New tables: a group count from 2 to 6, selectors in turn or at random, lengths to fit.
void retable(bzip2::fields::Block& block, Random& random);

}  // namespace bmr::fuzz
