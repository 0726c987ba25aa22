#include <iostream>
#include <variant>

#include "PatchCommand.h"
#include "net/Curl.h"
#include "platform/Console.h"

int main(int argc, char* argv[]) {
    using namespace bmr;
    const std::vector<std::string> args(argv + 1, argv + argc);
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
    net::globalInit();
    const Settings settings = Settings::make(Endpoints::compiledIn(),
                                             patchcmd::commandEnvironment(Environment::current(), options));
    return patchcmd::runPatchCommand(settings, options, {std::cout, std::cerr, platform::standardOutputIsTerminal()});
}
