// The uninstaller's tool for the game's files (GameFiles.h), carried inside the uninstaller:
//   game-files size DIR     prints the KiB uninstalling would free of them
//   game-files remove DIR   removes them, printing each name; status 1 when some stayed
#include <exception>
#include <iostream>

#include "GameFiles.h"
#include "common/PathText.h"
#include "platform/CommandLine.h"

int main(int argc, char* argv[]) {
    using namespace bmr;
    try {
        const auto args = platform::commandLineArguments(argc, argv);
        if (args.size() != 2 || (args[0] != "size" && args[0] != "remove")) {
            std::cerr << "usage: game-files size|remove DIR\n";
            return 2;
        }
        const auto installation = pathFromUtf8(args[1]);
        const auto plan = uninstall::planRemoval(installation, NameRules::Windows);
        if (args[0] == "size") {
            std::cout << (plan.bytes + 1023) / 1024 << "\n";
            return 0;
        }
        const bool complete = uninstall::remove(
            installation, plan, [](const std::string& name) { std::cout << "Removed " << name << "\n"; });
        return complete ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "game-files: " << e.what() << "\n";
        return 2;
    }
}
