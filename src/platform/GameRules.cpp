#include "platform/GameRules.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <string_view>

#include "common/Ascii.h"

namespace bmr::platform {

std::string programFor(const std::string& systemName, const std::string& platformIdentifier) {
    // Both names must match; "win32" with another identifier gets the common program.
    if (systemName == "win32" && platformIdentifier == "win64") {
        return "./BMREngine64";
    }
    return "./BMREngine";
}

#ifndef _WIN32
std::int64_t exitCodeFromWaitStatus(int waitStatus) {
    // The sign tells the two endings apart: exit(3) gives 3, signal 9 gives -9.
    if (WIFSIGNALED(waitStatus)) {
        return -static_cast<std::int64_t>(WTERMSIG(waitStatus));
    }
    return WEXITSTATUS(waitStatus);
}
#endif

// Widening from unsigned keeps 0xC0000005 as 3221225477.
std::int64_t exitCodeFromWindows(std::uint32_t code) { return static_cast<std::int64_t>(code); }

unsigned modeWithOwnerExecute(unsigned mode) {
    constexpr unsigned ownerExecute = 0100;  // S_IXUSR
    // For example, 0644 becomes 0744.
    return mode | ownerExecute;
}

namespace {

// An entry without '=' counts as a name in full.
std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Folds ASCII letters only: the names the launcher sets are ASCII.
bool sameName(std::string_view a, std::string_view b, EnvironmentNames names) {
    if (names == EnvironmentNames::Exact) {
        return a == b;
    }
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& base,
                                         const std::vector<std::pair<std::string, std::string>>& overrides,
                                         const std::vector<std::string>& removals, EnvironmentNames names) {
    std::vector<std::string> result;
    for (const auto& entry : base) {
        const std::string name = nameOf(entry);
        const bool overridden = std::any_of(overrides.begin(), overrides.end(),
                                            [&](const auto& o) { return sameName(o.first, name, names); });
        const bool removed = std::any_of(removals.begin(), removals.end(),
                                         [&](const std::string& r) { return sameName(r, name, names); });
        if (!overridden && !removed) {
            result.push_back(entry);
        }
    }
    for (const auto& [name, value] : overrides) {
        result.push_back(name + "=" + value);
    }
    return result;
}

}  // namespace bmr::platform
