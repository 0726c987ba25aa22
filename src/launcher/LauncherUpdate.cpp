/*
 * Fetches the launcher-update descriptor, picks the version, notes and download page out of it,
 * and compares version numbers. The fetch sorts what happened into three outcomes, and only a
 * Parsed one carries JSON fit for readLauncherDescriptor. From there on, malformed content is
 * reported by FormatError. Version pieces are compared as digit strings, so their length cannot
 * overflow an integer.
 */
#include "launcher/LauncherUpdate.h"

#include <vector>

#include "common/Ascii.h"
#include "common/Errors.h"
#include "common/OutsideJson.h"
#include "net/HttpGet.h"

namespace bmr {

DescriptorFetch fetchLauncherDescriptor(const std::string& url, const DescriptorFetchOptions& options) {
    net::HttpResponse response;
    try {
        net::GetOptions get;
        get.caBundle = options.caBundle;
        get.connectTimeout = options.connectTimeout;
        get.totalTimeout = options.totalTimeout;
        response = net::httpGet(url, get);
    } catch (const net::IncompleteReplyError& e) {
        // The document arrived in part: it cannot be read, which is not the same as no answer.
        const bool success = e.status() >= 200 && e.status() <= 299;
        return {success ? DescriptorFetch::NotJson : DescriptorFetch::Unreachable, {}};
    } catch (const TransportError&) {
        return {DescriptorFetch::Unreachable, {}};
    }
    if (response.status < 200 || response.status > 299) {
        return {DescriptorFetch::Unreachable, {}};
    }
    return readDescriptorBody(response.body);
}

DescriptorFetch readDescriptorBody(const std::string& body) {
    auto json = parseOutsideJsonOrDiscarded(body);
    if (json.is_discarded()) {
        return {DescriptorFetch::NotJson, {}};
    }
    return {DescriptorFetch::Parsed, std::move(json)};
}

namespace {

// Absent and null both give the empty alternative. Anything else that is not a string is kept as
// its JSON text, so the number 5 becomes "5".
Value optionalText(const nlohmann::ordered_json& element, const char* member) {
    const auto it = element.find(member);
    if (it == element.end() || it->is_null()) {
        return std::monostate{};
    }
    return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

LauncherDescriptor readLauncherDescriptor(const nlohmann::ordered_json& json, const std::string& defaultDownload) {
    if (!json.is_array() || json.empty()) {
        throw FormatError("launcher descriptor is not a non-empty array");
    }
    // Later elements of the array are ignored.
    const auto& element = json.front();
    if (!element.is_object()) {
        throw FormatError("launcher descriptor's first element is not an object");
    }
    LauncherDescriptor d;
    d.version = "0.0.0";
    if (const auto it = element.find("version"); it != element.end()) {
        // A null version is refused here, unlike a null rnotes or update, which counts as absent.
        if (!it->is_string()) {
            throw FormatError("launcher descriptor's version is not text");
        }
        d.version = it->get<std::string>();
    }
    d.rnotes = optionalText(element, "rnotes");
    const Value update = optionalText(element, "update");
    // The default page replaces an absent or null update only; an empty string is kept as it is.
    d.update = std::holds_alternative<std::string>(update) ? std::get<std::string>(update) : defaultDownload;
    return d;
}

namespace {

struct WholeNumber {
    bool negative = false;
    std::string magnitude;  // decimal digits without leading zeros; "" is zero
};

bool isBlank(char c) { return isAsciiSpace(c); }

// Trims blanks, takes one optional sign and drops leading zeros: " +007 " becomes "7". An empty
// piece, a lone sign or any other character throws.
WholeNumber readWholeNumber(const std::string& piece) {
    std::size_t begin = 0;
    std::size_t end = piece.size();
    while (begin < end && isBlank(piece[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(piece[end - 1])) {
        --end;
    }
    WholeNumber n;
    if (begin < end && (piece[begin] == '+' || piece[begin] == '-')) {
        n.negative = piece[begin] == '-';
        ++begin;
    }
    if (begin == end) {
        throw FormatError("version piece '" + piece + "' is not a whole number");
    }
    for (std::size_t i = begin; i < end; ++i) {
        if (piece[i] < '0' || piece[i] > '9') {
            throw FormatError("version piece '" + piece + "' is not a whole number");
        }
    }
    while (begin < end && piece[begin] == '0') {
        ++begin;
    }
    n.magnitude = piece.substr(begin, end - begin);
    // Makes "-0" equal to "0", since compare looks at the signs first.
    if (n.magnitude.empty()) {
        n.negative = false;
    }
    return n;
}

// -1, 0 or 1 as a is less than, equal to or greater than b.
int compare(const WholeNumber& a, const WholeNumber& b) {
    if (a.negative != b.negative) {
        return a.negative ? -1 : 1;
    }
    int byMagnitude = 0;
    // Without leading zeros the longer number is the larger: "10" beats "9", which a plain text
    // comparison would get wrong. At equal length, text order is numeric order.
    if (a.magnitude.size() != b.magnitude.size()) {
        byMagnitude = a.magnitude.size() < b.magnitude.size() ? -1 : 1;
    } else if (a.magnitude != b.magnitude) {
        byMagnitude = a.magnitude < b.magnitude ? -1 : 1;
    }
    // Among negatives the larger magnitude is the smaller number: -10 against -9 gives 1 by
    // magnitude, so -1.
    return a.negative ? -byMagnitude : byMagnitude;
}

std::vector<std::string> splitDots(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        // At the last piece dot is npos, and the huge count makes substr take the rest. Empty
        // pieces are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty piece.
        pieces.push_back(text.substr(start, dot - start));
        if (dot == std::string::npos) {
            return pieces;
        }
        start = dot + 1;
    }
}

}  // namespace

std::optional<bool> compareVersions(const std::string& candidate, const std::string& own) {
    const auto theirs = splitDots(candidate);
    const auto mine = splitDots(own);
    // Tested before any piece is read, so differing counts give nullopt even when a piece is
    // malformed.
    if (theirs.size() != mine.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        const WholeNumber a = readWholeNumber(theirs[i]);
        const WholeNumber b = readWholeNumber(mine[i]);
        // The first difference decides: 1.10.0 against 1.9.5 stops at 10 over 9 and returns true,
        // leaving the third pieces unread. Equal versions fall through to false.
        if (const int c = compare(a, b); c != 0) {
            return c > 0;
        }
    }
    return false;
}

}  // namespace bmr
