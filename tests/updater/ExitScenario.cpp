// Child process for the exit test: starts an Updater on the given library, then
// ends the way the launcher's main does, so the test can read what the library
// saw after the process is gone.
#include <iostream>
#include <memory>
#include <string>

#include "common/Settings.h"
#include "platform/Process.h"
#include "updater/Updater.h"

int main(int argc, char* argv[]) {
    using namespace bmr;
    if (argc != 4) {
        std::cerr << "usage: updater_exit_scenario LIBRARY RESOURCES_DIR keep|destroy\n";
        return 2;
    }
    Environment env;
    env.systemName = "win32";
    env.resourcesBase = argv[2];
    const Settings settings = Settings::make(Endpoints::compiledIn(), env);
    MessageQueue launcherToGui;
    std::unique_ptr<Updater> updater = startUpdater(settings, argv[1], launcherToGui, std::cout);
    if (!updater) {
        return 3;
    }
    if (std::string(argv[3]) == "destroy") {
        updater.reset();
    }
    platform::exitProcess(0);
}
