// Reading the account host's login reply: what the status and body say, and the
// members the login states look at.

#include "launcher/LoginReply.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/Ascii.h"
#include "common/Errors.h"
#include "common/OutsideJson.h"

namespace bmr {
namespace {

using Json = nlohmann::ordered_json;

// Accepts blanks around the number and one sign, so " +42 " gives 42 and "-5" gives -5.
std::int64_t wholeNumberFromText(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isAsciiSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && isAsciiSpace(text[end - 1])) {
        --end;
    }
    if (begin < end && text[begin] == '+') {
        ++begin;  // from_chars takes "-" but not "+"
        // Without this test "+-5" would pass as -5, because the plus is already skipped when
        // from_chars sees the rest.
        if (begin < end && text[begin] == '-') {
            throw FormatError("login reply member 'eta' is not a whole number");
        }
    }
    std::int64_t value = 0;
    const char* first = text.data() + begin;
    const char* last = text.data() + end;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // Stopping before the end is refused as well, so "5.0" and "5s" throw, as does a number too
    // large for 64 bits.
    if (begin == end || ec != std::errc() || ptr != last) {
        throw FormatError("login reply member 'eta' is not a whole number");
    }
    return value;
}

}  // namespace

// The status is judged first, and the body is parsed only for a 200. Each returned reading carries
// the status, but json is filled only for Parsed.
LoginReplyReading readLoginReply(const net::LoginReply& reply) {
    LoginReplyReading reading;
    reading.status = reply.status;
    if (reply.noStatusLine || reply.status == 503) {
        reading.kind = LoginReplyReading::AccountServerDown;
        return reading;
    }
    if (reply.status != 200) {
        reading.kind = LoginReplyReading::NotOk;
        return reading;
    }
    // A missing body is treated like one that does not parse, and ends as NotJson.
    Json parsed = reply.body ? parseOutsideJsonOrDiscarded(*reply.body) : Json(Json::value_t::discarded);
    if (parsed.is_discarded()) {
        reading.kind = LoginReplyReading::NotJson;
        return reading;
    }
    // Valid JSON of another shape, such as [], throws instead of getting a kind of its own.
    if (!parsed.is_object()) {
        throw FormatError("the login reply is JSON but not an object");
    }
    reading.kind = LoginReplyReading::Parsed;
    reading.json = std::move(parsed);
    return reading;
}

// Absent and null are the same to the caller; a value that is not a string comes back as its JSON
// text, so true gives "true".
std::optional<std::string> textMember(const Json& reply, const char* name) {
    const auto it = reply.find(name);
    if (it == reply.end() || it->is_null()) {
        return std::nullopt;
    }
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// A missing member reads as "false", while one that is not a string, the JSON value true included,
// gives nullopt. Callers must keep these two cases apart.
std::optional<std::string> successOf(const Json& reply) {
    const auto it = reply.find("success");
    if (it == reply.end()) {
        return "false";
    }
    if (!it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

// Only an absent member gets the default of 5; null, a boolean, an array or an object reaches the
// throw at the end.
std::int64_t etaOf(const Json& reply) {
    const auto it = reply.find("eta");
    if (it == reply.end()) {
        return 5;
    }
    // is_number_integer is also true for unsigned values, so they are excluded here and get their
    // range check below; otherwise a value above the signed maximum would be converted unchecked.
    if (it->is_number_integer() && !it->is_number_unsigned()) {
        return it->get<std::int64_t>();
    }
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw FormatError("login reply member 'eta' is out of range");
        }
        return static_cast<std::int64_t>(value);
    }
    if (it->is_number_float()) {
        // The fraction is cut towards zero before the range test, so 7.9 gives 7 and -0.5 gives 0.
        // The test is written as a negated "inside" so that NaN, which fails every comparison, is
        // refused too.
        const double value = std::trunc(it->get<double>());
        // 2^63 is exactly representable; anything at or past it does not fit.
        if (!(value > -9223372036854775808.0 && value < 9223372036854775808.0)) {
            throw FormatError("login reply member 'eta' is out of range");
        }
        return static_cast<std::int64_t>(value);
    }
    if (it->is_string()) {
        return wholeNumberFromText(it->get<std::string>());
    }
    throw FormatError("login reply member 'eta' is neither a number nor a text");
}

}  // namespace bmr
