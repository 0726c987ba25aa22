#pragma once

#include <string>
#include <vector>

// The program's arguments as UTF-8, without the program's own name; one file per
// system. argc and argv are main's: on Windows they hold the arguments in the system's
// narrow code page, which cannot carry every name, so the UTF-16 command line is read
// instead.
namespace bmr::platform {

std::vector<std::string> commandLineArguments(int argc, char* argv[]);

}  // namespace bmr::platform
