#pragma once

#include <string>
#include <string_view>

#include "common/Errors.h"

namespace bmr {

// Data that is not, or is no longer, a complete xz or .lzma stream; or a compressor failure.
BMR_DEFINE_ERROR(LzmaError, TracedError);

// Undoes the saved-logins file's container: one or more xz or legacy .lzma streams, one after
// another, whose outputs are joined. Data after a complete stream that does not decode as a
// further stream is ignored; a first stream that fails, or any stream cut short, fails the call.
std::string decompress_lzma(std::string_view data);

// One xz stream, CRC64 check, preset 0 with the extreme flag: byte-for-byte what xz-utils'
// own front ends produce for the same settings.
std::string compress_xz(std::string_view data);

}  // namespace bmr
