#include "patcher/PatchRules.h"

#include <algorithm>

#include "common/Ascii.h"
#include "common/Settings.h"
#include "patcher/DeployedFiles.h"
#include "patcher/RunLock.h"

namespace bmr {

NameRules nameRulesFor(std::string_view systemName) {
    return systemName == "win32" ? NameRules::Windows : NameRules::Posix;
}

namespace {

// ASCII lower case, plus the two non-ASCII letters whose upper case is an ASCII one
// (U+017F long s, U+0131 dotless i): case-blind file systems take "ſ" for "s".
std::string foldCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("\xC5\xBF")) {
            out += 's';
            ++i;
        } else if (rest.starts_with("\xC4\xB1")) {
            out += 'i';
            ++i;
        } else {
            out += asciiLower(text[i]);
        }
    }
    return out;
}

}  // namespace

bool isLauncherOwnFile(std::string_view name) {
    const std::string folded = foldCase(name);
    const std::string_view top = std::string_view(folded).substr(0, folded.find('/'));
    // These come with lock and temporary siblings named after them.
    for (const std::string_view family : {".users", ".digests"}) {
        if (top == family || (top.starts_with(family) && top.substr(family.size()).starts_with("."))) {
            return true;
        }
    }
    return top == ".temp" || top == ".kept" || folded == RUN_LOCK_NAME || folded == "crash.txt" ||
           folded == "winsparkle.dll";
}

namespace {

std::string_view topSegment(std::string_view name) { return name.substr(0, name.find('/')); }

bool isDeployedName(std::string_view name, std::span<const std::string_view> deployed) {
    const std::string folded = foldCase(name);
    for (const std::string_view file : deployed) {
        const std::string ours = foldCase(file);
        if (folded == ours) {
            return true;
        }
        // The whole of a folder the packaging made is the launcher's, new names in it too:
        // Qt loads whatever plugin it finds in platforms/ or styles/.
        if (ours.find('/') != std::string::npos && topSegment(folded) == topSegment(ours)) {
            return true;
        }
    }
    return false;
}

bool isWindowsDeviceName(std::string_view segment) {
    std::string base = foldCase(segment.substr(0, segment.find('.')));
    while (!base.empty() && base.back() == ' ') {
        base.pop_back();
    }
    if (base == "con" || base == "prn" || base == "aux" || base == "nul" || base == "conin$" || base == "conout$") {
        return true;
    }
    if (base.starts_with("com") || base.starts_with("lpt")) {
        const std::string_view number = std::string_view(base).substr(3);
        // A digit, or superscript one, two or three, which Windows takes as digits here.
        return (number.size() == 1 && isAsciiDigit(number[0])) ||
               number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
    }
    return false;
}

bool isWindowsSafeSegment(std::string_view segment) {
    if (segment.find_first_of("<>:\"|?*") != std::string_view::npos) {
        return false;
    }
    if (segment.back() == '.' || segment.back() == ' ') {
        return false;
    }
    // "~" and a digit is how short (8.3) names read; such a name can be another file's alias.
    for (std::size_t tilde = segment.find('~'); tilde != std::string_view::npos; tilde = segment.find('~', tilde + 1)) {
        if (tilde + 1 < segment.size() && isAsciiDigit(segment[tilde + 1])) {
            return false;
        }
    }
    return !isWindowsDeviceName(segment);
}

}  // namespace

bool isSafeManifestName(std::string_view name, NameRules rules) {
    return isSafeManifestName(name, rules, deployedFiles());
}

bool isSafeManifestName(std::string_view name, NameRules rules, std::span<const std::string_view> deployed) {
    if (name.empty() || name.front() == '/') {
        return false;
    }
    if (name.find('\\') != std::string_view::npos) {
        return false;
    }
    // A newline would make files whose names break the console's lines, an escape byte
    // would reach the terminal; NUL ends the name the system sees.
    if (std::any_of(name.begin(), name.end(), isAsciiControl)) {
        return false;
    }
    if (name.size() >= 2 && isAsciiLetter(name[0]) && name[1] == ':') {
        return false;
    }
    if (isLauncherOwnFile(name) || isDeployedName(name, deployed)) {
        return false;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t end = name.find('/', start);
        const std::string_view segment = name.substr(start, end == std::string_view::npos ? end : end - start);
        if (segment.empty() || segment == "." || segment == "..") {
            return false;
        }
        if (rules == NameRules::Windows && !isWindowsSafeSegment(segment)) {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

std::optional<std::int64_t> parseContentLength(const std::optional<std::string>& value) {
    if (!value || value->empty() || value->size() > 18 ||
        value->find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoll(*value);
}

bool continuesFrom(const std::optional<std::string>& contentRange, std::uint64_t offset, std::uint64_t total) {
    if (!contentRange || offset >= total) {
        return false;
    }
    std::string_view rest(*contentRange);
    if (!rest.starts_with("bytes ")) {
        return false;
    }
    rest.remove_prefix(6);
    // Each number as parseContentLength reads a length: digits only, at most 18.
    const auto number = [&rest](char end) -> std::optional<std::uint64_t> {
        const auto stop = end == '\0' ? rest.size() : rest.find(end);
        if (stop == std::string_view::npos) {
            return std::nullopt;
        }
        const auto value = parseContentLength(std::string(rest.substr(0, stop)));
        rest.remove_prefix(std::min(rest.size(), stop + 1));
        if (!value) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(*value);
    };
    const auto first = number('-');
    const auto last = number('/');
    const auto whole = number('\0');
    return first == offset && last == total - 1 && whole == total;
}

std::string patcherTempdir(const std::string& patcherBaseDir) { return pathJoin(patcherBaseDir, ".temp"); }

std::string patcherKeptDir(const std::string& patcherBaseDir) { return pathJoin(patcherBaseDir, ".kept"); }

}  // namespace bmr
