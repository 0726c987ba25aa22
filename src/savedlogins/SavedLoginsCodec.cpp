/*
 * Translates between a record and its JSON text. Encoding writes the text by hand, taking each
 * string apart into code points so that the output stays ASCII, with cookies passed through rot13.
 * Decoding first checks the raw bytes, then parses them, then matches the value against the known
 * layouts and hands names and cookies to SavedLogins::upgraded. Bad input is treated differently
 * in the two directions: a string that is not UTF-8 makes encoding throw, while unusable text
 * decodes to a default record.
 */
#include "savedlogins/SavedLoginsCodec.h"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "common/OutsideJson.h"

namespace bmr {
namespace {

using Json = nlohmann::ordered_json;

// Decodes one UTF-8 sequence at text[i], advancing i; nullopt on malformed input
// (overlong forms, surrogates and values past U+10FFFF included).
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& i) {
    // The caller guarantees i < text.size(). The lead byte gives the length and the top bits, and
    // each continuation byte adds six more: C3 A9 starts with 3, then (3 << 6) | 0x29 gives
    // U+00E9.
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07u;
    } else {
        return std::nullopt;
    }
    // Checked before the loop, so a sequence cut off at the end of the text is never read past it.
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        const auto cont = static_cast<unsigned char>(text[i + k]);
        if ((cont & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (cont & 0x3Fu);
    }
    // Indexed by length: the smallest value that needs that many bytes. C0 80 decodes to 0, below
    // the 0x80 required for two bytes, and is refused as overlong.
    static constexpr std::array<char32_t, 5> minimum{0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += length;
    return cp;
}

bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (!nextCodePoint(text, i)) return false;
    }
    return true;
}

void appendEscape(std::string& out, char32_t unit) {
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u";
    // Takes four bits at a time from the top, so there are always four digits: 0xE9 becomes 00e9.
    // A unit above 0xFFFF would lose its upper bits, hence the surrogate pairs in appendString.
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xFu];
}

void appendString(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto cp = nextCodePoint(text, i);
        if (!cp) throw SavedLoginsEncodingError("a saved user name or cookie is not valid UTF-8");
        switch (*cp) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'\t': out += "\\t"; break;
            case U'\b': out += "\\b"; break;
            case U'\f': out += "\\f"; break;
            default:
                if (*cp >= 0x20 && *cp < 0x7F) {
                    out += static_cast<char>(*cp);
                } else if (*cp > 0xFFFF) {
                    // JSON escapes hold 16 bits, so larger code points become a surrogate pair.
                    // U+1F600 leaves v = 0xF600, whose upper part 0x3D gives d83d and lower ten
                    // bits 0x200 give de00.
                    const char32_t v = *cp - 0x10000;
                    appendEscape(out, 0xD800 + (v >> 10));
                    appendEscape(out, 0xDC00 + (v & 0x3FF));
                } else {
                    // Control characters without a short escape, and 0x7F, also end up here.
                    appendEscape(out, *cp);
                }
        }
    }
    out += '"';
}

std::optional<std::int64_t> asInteger(const Json& value) {
    if (value.is_number_integer() && value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        // A larger value would turn negative in the cast, so it is refused instead.
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// All or nothing: one element that is not a string rejects the list. An empty array is a valid,
// empty list.
std::optional<std::vector<std::string>> asNameList(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& element : value) {
        if (!element.is_string()) return std::nullopt;
        names.push_back(element.get<std::string>());
    }
    return names;
}

std::optional<SavedLogins> decodeValue(const Json& value, std::ostream& console) {
    // Tried before the three-part layout. The two cannot be confused, since a list needs strings
    // throughout and the other layout starts with two integers. Passing STRUCT_VERSION means no
    // upgrade is announced.
    if (auto names = asNameList(value)) return SavedLogins::upgraded(STRUCT_VERSION, -1, *names, console);
    if (!value.is_array() || value.size() != 3) return std::nullopt;
    const auto version = asInteger(value[0]);
    const auto selected = asInteger(value[1]);
    if (!version || !selected) return std::nullopt;
    const Json& third = value[2];
    if (third.is_object()) {
        LoginPairs pairs;
        for (const auto& [name, cookie] : third.items()) {
            if (cookie.is_null()) {
                pairs.set(name, std::nullopt);
            } else if (cookie.is_string()) {
                pairs.set(name, rot13(cookie.get<std::string>()));
            } else if (*version < STRUCT_VERSION) {
                pairs.set(name, std::nullopt);  // the upgrade drops every value anyway; the name counts
            } else {
                // In a current layout one cookie of the wrong type rejects the whole record, not
                // just its own entry.
                return std::nullopt;
            }
        }
        return SavedLogins::upgraded(*version, *selected, pairs, console);
    }
    // Before version 3 the names could also be a plain list.
    if (*version < STRUCT_VERSION) {
        if (auto names = asNameList(third)) return SavedLogins::upgraded(*version, *selected, *names, console);
    }
    return std::nullopt;
}

}  // namespace

std::string rot13(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            // Wraps within the alphabet: 'n' is 13, and (13 + 13) % 26 is 0, which gives 'a'.
            // Applying it twice restores the text, so encoder and decoder share this function.
            c = static_cast<char>('a' + (c - 'a' + 13) % 26);
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>('A' + (c - 'A' + 13) % 26);
        }
    }
    return out;
}

std::string SavedLoginsEncoder::encode(const SavedLogins& record) {
    std::string out = "[" + std::to_string(record.version) + ", " + std::to_string(record.selected) + ", {";
    bool first = true;
    for (const auto& [name, cookie] : record.pairs) {
        if (!first) out += ", ";
        first = false;
        appendString(out, name);
        out += ": ";
        if (cookie) {
            appendString(out, rot13(*cookie));
        } else {
            out += "null";
        }
    }
    out += "}]";
    return out;
}

SavedLogins SavedLoginsDecoder::decode(std::string_view text) const {
    // A byte-order mark is not JSON; the parser would skip it silently.
    if (!isUtf8(text) || text.starts_with("\xEF\xBB\xBF")) return SavedLogins{};
    // Bad syntax comes back as a discarded value, which the next line turns into an empty record.
    Json value = parseOutsideJsonOrDiscarded(text);
    if (value.is_discarded()) return SavedLogins{};
    return decodeValue(value, console_).value_or(SavedLogins{});
}

}  // namespace bmr
