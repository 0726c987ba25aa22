// A HEAD reply's Content-Length value as the managed files read it: a size is never
// negative and only ever comes from plain decimal digits. The same text as a Content-Range
// continues a download only when it names exactly the rest of it. The header's grammar
// lets every number carry leading zeros ("bytes 0100-0999/001000" names the same range),
// so the oracle compares the numbers, not their spelling.

#include <cstdlib>
#include <optional>
#include <string_view>

#include "FuzzInput.h"
#include "patcher/PatchRules.h"

namespace {

// The value of 1 to 18 decimal digits, leading zeros included in the count (a length is
// read without overflow checks only that far); nothing for anything else.
std::optional<unsigned long long> decimal(std::string_view digits) {
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    unsigned long long value = 0;
    for (const char c : digits) {
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

bool namesTheRest(std::string_view value) {
    if (!value.starts_with("bytes ")) {
        return false;
    }
    value.remove_prefix(6);
    const auto dash = value.find('-');
    const auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return false;
    }
    return decimal(value.substr(0, dash)) == 100u && decimal(value.substr(dash + 1, slash - dash - 1)) == 999u &&
           decimal(value.substr(slash + 1)) == 1000u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string value(bmr::fuzz::asText(data, size));
    const auto length = bmr::parseContentLength(value);
    if (length && (*length < 0 || value.find_first_not_of("0123456789") != std::string::npos)) {
        std::abort();
    }
    if (bmr::continuesFrom(value, 100, 1000) != namesTheRest(value)) {
        std::abort();
    }
    return 0;
}
