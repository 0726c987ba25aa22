/*
 * Splits the process's own command line with the system's quoting rules and narrows each argument;
 * main's parameters go unused.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <memory>
#include <stdexcept>

#include "platform/CommandLine.h"
#include "platform/WinText.h"

namespace bmr::platform {

std::vector<std::string> commandLineArguments(int, char*[]) {
    int count = 0;
    // The array comes as one block that LocalFree must release, on the throwing paths too.
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> arguments(CommandLineToArgvW(GetCommandLineW(), &count),
                                                                  &LocalFree);
    if (!arguments) {
        throw std::runtime_error(win::lastErrorText("cannot read the command line"));
    }
    std::vector<std::string> result;
    // Entry 0 is the program's name.
    for (int i = 1; i < count; ++i) {
        result.push_back(win::narrow(arguments.get()[i]));
    }
    return result;
}

}  // namespace bmr::platform
