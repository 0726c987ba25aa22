/*
 * Copies the entries of argv after the first into strings, byte for byte.
 */
#include "platform/CommandLine.h"

namespace bmr::platform {

std::vector<std::string> commandLineArguments(int argc, char* argv[]) {
    // With argc at 0 the range below would start past its end.
    if (argc < 1) {
        return {};
    }
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace bmr::platform
