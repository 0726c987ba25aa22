// What the settings take from the running process: the system, the executable's place,
// the two environment variables and the start directory.
#include <filesystem>

#include "platform/CurrentEnvironment.h"

#include "common/BuildConfig.h"
#include "common/PathText.h"
#include "platform/SystemInfo.h"

namespace bmr::platform {

Environment processEnvironment() {
    Environment env;
    env.systemName = systemName();
    env.packaged = BLIMMERTON_PACKAGED != 0;
    env.executableDir = executableDir();
    env.patcherBase = environmentVariable("PATCHER_BASE");
    env.resourcesBase = environmentVariable("RESOURCES_BASE");
    env.processorArchitecture = processorArchitecture();
    env.startDirectory = utf8Of(std::filesystem::current_path());
    return env;
}

const Settings& processSettings() {
    static const Settings settings = Settings::make(Endpoints::compiledIn(), processEnvironment());
    return settings;
}

}  // namespace bmr::platform
