#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/Errors.h"

namespace bmr {

// Documents from servers and from files other processes can write are refused past
// this depth: turning a value into text recurses once per level, and a few hundred
// kilobytes of brackets would otherwise overflow the stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// Text that is not JSON, or nests deeper than MAX_JSON_DEPTH.
BMR_DEFINE_ERROR(NotJsonError, FormatError);

// Whether an array or object in `text` lies more than `limit` levels deep ([] is one
// level). Counts brackets outside strings in one pass: exact for JSON text; for other
// text the answer does not matter, since the parser refuses it anyway.
bool nestsDeeperThan(std::string_view text, std::size_t limit);

// The one way outside input becomes JSON: object members keep their document order.
// Throws NotJsonError.
nlohmann::ordered_json parseOutsideJson(std::string_view text);

// The same, with a discarded value in place of the error.
nlohmann::ordered_json parseOutsideJsonOrDiscarded(std::string_view text);

}  // namespace bmr
