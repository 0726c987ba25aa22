#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "common/Settings.h"
#include "patcher/Patcher.h"

// blimmerton-patch: one patch run without the window, for dedicated machines,
// scripted installs and repairs.
namespace bmr::patchcmd {

inline constexpr int EXIT_ALL_CURRENT = 0;
inline constexpr int EXIT_FILES_NOT_CURRENT = 1;
inline constexpr int EXIT_RUN_NOT_BUILT = 2;

struct Options {
    bool help = false;
    bool verify = false;
    bool noWait = false;
    std::optional<std::string> base;
};

// The options, or the complaint about the arguments.
std::variant<Options, std::string> parseArguments(const std::vector<std::string>& args);

std::string usage();

// The installation directory: --base, else PATCHER_BASE. None when neither names one:
// the working directory is no default, since a run there fills it with game files.
std::optional<Environment> commandEnvironment(Environment env, const Options& options);

// The complaint when neither names a directory.
inline constexpr const char* NO_INSTALLATION_NAMED =
    "no installation directory: name it with --base DIR or in the environment variable PATCHER_BASE";

struct Output {
    std::ostream& out;   // console lines and progress
    std::ostream& err;   // what went wrong, at the end
    bool terminal = false;
};

// One patch run with these settings; gives the exit status. Its first line names the
// installation directory as an absolute path, and says when the run creates it.
// --verify makes the run ignore the digest cache; --no-wait ends it at once, unbuilt,
// while another run holds the installation.
int runPatchCommand(const Settings& settings, const Options& options, Output output,
                    PatcherEnvironment environment = {});

}  // namespace bmr::patchcmd
