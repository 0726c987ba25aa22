/*
 * Makes the choices and conversions around a game process that need no system call: which program
 * to run, how an ended process maps to a number, which file mode to set and what environment to
 * pass. Each function works from its arguments alone and changes no shared state.
 */
#include "platform/GameRules.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>

namespace bmr::game {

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

}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& base,
                                         const std::vector<std::pair<std::string, std::string>>& overrides,
                                         const std::vector<std::string>& removals) {
    std::vector<std::string> result;
    for (const auto& entry : base) {
        const std::string name = nameOf(entry);
        const bool overridden = std::any_of(overrides.begin(), overrides.end(),
                                            [&](const auto& o) { return o.first == name; });
        const bool removed = std::find(removals.begin(), removals.end(), name) != removals.end();
        if (!overridden && !removed) {
            result.push_back(entry);
        }
    }
    // Removals filter base only, so a name in both lists still gets its override. Base A=1, B=2
    // with override B=3 and removal A gives just B=3.
    for (const auto& [name, value] : overrides) {
        result.push_back(name + "=" + value);
    }
    return result;
}

}  // namespace bmr::game
