#pragma once

#include <string>
#include <string_view>

#include "common/Ascii.h"

namespace bmr {

// Text from outside (a manifest name, a mirror address, a server's error) as it may go
// into a console line: control characters written as escapes, so that nothing from
// outside can break a line or send a terminal escape sequence. Everything else, UTF-8
// included, stays as it is.
inline std::string consoleText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (!isAsciiControl(c)) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            static constexpr char hex[] = "0123456789abcdef";
            const auto u = static_cast<unsigned char>(c);
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
    return out;
}

}  // namespace bmr
