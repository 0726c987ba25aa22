#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/Errors.h"

namespace bmr {

// Data that is not, or is no longer, a complete xz or .lzma stream; or a compressor failure.
BMR_DEFINE_ERROR(LzmaError, TracedError);
// Whole streams whose output is larger than the caller's cap.
BMR_DEFINE_ERROR(LzmaOutputTooLarge, LzmaError);

// The saved-logins file holds a handful of names: a decoder that asks for more memory than
// this, or output beyond the cap, means a damaged or hostile file. The cap (some ten
// thousand accounts with their cookies) also bounds how long the window waits on the file
// at start: about a tenth of a second.
inline constexpr std::uint64_t LZMA_DECODER_MEMORY_LIMIT = 128u << 20;
inline constexpr std::size_t MAX_DECOMPRESSED_BYTES = 1u << 20;

// Undoes the saved-logins file's container: one or more xz or legacy .lzma streams, one after
// another, whose outputs are joined. Data after a complete stream that does not decode as a
// further stream is ignored; a first stream that fails, or any stream cut short, fails the call,
// and so does output beyond maxOutput (LzmaOutputTooLarge).
std::string decompress_lzma(std::string_view data, std::size_t maxOutput = MAX_DECOMPRESSED_BYTES);

// One xz stream, CRC64 check, preset 0 with the extreme flag: byte-for-byte what xz-utils'
// own front ends produce for the same settings.
std::string compress_xz(std::string_view data);

}  // namespace bmr
