#include <exception>
#include <iostream>
#include <variant>

#include "PatchCommand.h"
#include "net/Curl.h"
#include "platform/CommandLine.h"
#include "platform/Console.h"
#include "platform/ConsoleLog.h"
#include "platform/CrashReport.h"
#include "platform/CurrentEnvironment.h"

namespace {

int runCommand(const std::vector<std::string>& args) {
    using namespace bmr;
    const auto parsed = patchcmd::parseArguments(args);
    if (const auto* complaint = std::get_if<std::string>(&parsed)) {
        std::cerr << "blimmerton-patch: " << *complaint << "\n\n" << patchcmd::usage();
        return patchcmd::EXIT_RUN_NOT_BUILT;
    }
    const auto& options = std::get<patchcmd::Options>(parsed);
    if (options.help) {
        std::cout << patchcmd::usage();
        return patchcmd::EXIT_ALL_CURRENT;
    }
    const auto environment = patchcmd::commandEnvironment(platform::processEnvironment(), options);
    if (!environment) {
        std::cerr << "blimmerton-patch: " << patchcmd::NO_INSTALLATION_NAMED << "\n\n" << patchcmd::usage();
        return patchcmd::EXIT_RUN_NOT_BUILT;
    }
    net::globalInit();
    const Settings settings = Settings::make(Endpoints::compiledIn(), *environment);
    return patchcmd::runPatchCommand(settings, options, {std::cout, std::cerr, platform::standardOutputIsTerminal()});
}

}  // namespace

int main(int argc, char* argv[]) {
    using namespace bmr;
    platform::endAtOnceOnConsoleInterrupt();
    // A run on a dedicated machine is read back from the log as often as from the screen.
    platform::installConsoleLog("patch");
    try {
        return runCommand(platform::commandLineArguments(argc, argv));
    } catch (...) {
        // Whatever fails before or around the run (the settings, the directories)
        // leaves the run unbuilt; a script reads that from the status.
        std::cerr << "blimmerton-patch: " << platform::describeFailure(std::current_exception()).message << '\n' << std::flush;
        return patchcmd::EXIT_RUN_NOT_BUILT;
    }
}
