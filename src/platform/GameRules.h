#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Decisions about the game process that every system shares; the per-system
// files only make the system calls.
namespace bmr::platform {

// "./BMREngine64" for 64-bit Windows, "./BMREngine" everywhere else.
std::string programFor(const std::string& systemName, const std::string& platformIdentifier);

// Exit code as the launcher reports it from a POSIX wait status: the exit
// status, or minus the signal number for a game ended by a signal.
std::int64_t exitCodeFromWaitStatus(int waitStatus);

// Windows exit codes are unsigned 32-bit numbers; a crash code with its top bit
// set must not turn negative.
std::int64_t exitCodeFromWindows(std::uint32_t code);

// Owner-execute added, every other bit kept.
unsigned modeWithOwnerExecute(unsigned mode);

// How the system tells variable names apart: Windows takes BMR_PLAYCOOKIE and
// bmr_playcookie for one variable, other systems for two.
enum class EnvironmentNames { Exact, IgnoringCase };
#ifdef _WIN32
inline constexpr EnvironmentNames NATIVE_ENVIRONMENT_NAMES = EnvironmentNames::IgnoringCase;
#else
inline constexpr EnvironmentNames NATIVE_ENVIRONMENT_NAMES = EnvironmentNames::Exact;
#endif

// The environment the game gets: base ("NAME=value" entries) with each override
// replacing every entry of the same name or added at the end, and the names in
// removals dropped; "the same name" as the system compares names.
std::vector<std::string> environmentWith(const std::vector<std::string>& base,
                                         const std::vector<std::pair<std::string, std::string>>& overrides,
                                         const std::vector<std::string>& removals = {},
                                         EnvironmentNames names = NATIVE_ENVIRONMENT_NAMES);

}  // namespace bmr::platform
