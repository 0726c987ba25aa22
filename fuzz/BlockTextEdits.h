#pragma once

#include <cstddef>

#include "BlockShape.h"

// Edits of a block's text, the bytes its walk gives before the runs of four are expanded: the
// block is encoded again from the edited text, with new tables, so that the edit is all that
// is new in it.
namespace bmr::fuzz {

// A run of four with a length at its edges, four equal bytes at the block's end, a length
// byte made 0 or 255, a byte changed, bytes taken out or repeated.
bool editText(bzip2::fields::Stream& stream, std::size_t at, Random& random);

// The output grown with runs to end just before, at or across the end of a decoding piece.
bool editToPieceEnd(bzip2::fields::Stream& stream, std::size_t at, Random& random);

}  // namespace bmr::fuzz
