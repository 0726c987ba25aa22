#pragma once

// What a command-line program needs to know about its console; one file per system.
namespace bmr::platform {

// True when standard output is an interactive terminal (not a file or a pipe).
bool standardOutputIsTerminal();

}  // namespace bmr::platform
