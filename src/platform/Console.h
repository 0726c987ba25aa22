#pragma once

#include <string>

// What a command-line program needs to know about its console; one file per system.
namespace bmr::platform {

// True when standard output is an interactive terminal (not a file or a pipe).
bool standardOutputIsTerminal();

// Sets a variable in this process's environment, seen by later reads and by children.
// Call it before other threads start.
void setEnvironmentVariable(const std::string& name, const std::string& value);

}  // namespace bmr::platform
