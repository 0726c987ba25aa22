#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Errors.h"

namespace bmr::platform {

BMR_DEFINE_ERROR(GameStartError, TracedError);

struct GameLaunch {
    std::string program;                   // relative to workingDirectory
    std::string workingDirectory;
    std::vector<std::string> environment;  // complete, "NAME=value"
};

// A started game; the launcher polls it rather than blocking on it.
class GameProcess {
public:
    virtual ~GameProcess() = default;
    // The exit code once the game has ended, nullopt while it runs.
    virtual std::optional<std::int64_t> poll() = 0;
};

// Starts the game. On POSIX systems the owner-execute bit of the program is set
// first when clear. Throws GameStartError when it cannot be started.
std::unique_ptr<GameProcess> startGame(const GameLaunch& launch);

// The process's environment as "NAME=value" entries; read it before other
// threads can change it.
std::vector<std::string> currentEnvironment();

#ifdef _WIN32
// The environment block CreateProcessW takes: UTF-16 entries sorted by name without
// regard to case, each ending in NUL, the block in an empty entry.
std::wstring environmentBlock(const std::vector<std::string>& environment);
#endif

}  // namespace bmr::platform
