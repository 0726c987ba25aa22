// What the settings take from the running process: the system, the executable's place,
// the two environment variables and the start directory.
#include <filesystem>

#include "common/BuildConfig.h"
#include "common/PathText.h"
#include "common/Settings.h"
#include "platform/SystemInfo.h"

namespace bmr {

Environment Environment::current() {
    Environment env;
    env.systemName = platform::systemName();
    env.packaged = BLIMMERTON_PACKAGED != 0;
    env.executableDir = platform::executableDir();
    env.patcherBase = platform::environmentVariable("PATCHER_BASE");
    env.resourcesBase = platform::environmentVariable("RESOURCES_BASE");
    env.processorArchitecture = platform::processorArchitecture();
    env.startDirectory = utf8Of(std::filesystem::current_path());
    return env;
}

}  // namespace bmr
