#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/LockFile.h"

namespace bmr {

// The lock file in the installation directory that one patch run holds from its start to
// its end.
inline constexpr const char* RUN_LOCK_NAME = ".patch.lock";

// Keeps every other patch run off one installation for as long as it lives: two runs would
// empty and remove each other's ".temp" and both end with stale files.
class RunLock {
public:
    // Called once, before the wait, with the other run described ("another patch run
    // (process 1234)").
    using Waiting = std::function<void(const std::string& holder)>;

    // Takes the lock of installation. While another run holds it: with wait, calls waiting
    // and waits for that run to end; without, throws InstallationBusyError naming it. A
    // read-only installation without a lock file is not locked: no run that could write
    // there has ever started, and this one can write nothing another could lose.
    RunLock(const std::filesystem::path& installation, bool wait, const Waiting& waiting);

private:
    std::optional<platform::LockFile> file_;
};

}  // namespace bmr
