#pragma once

// What a command-line program needs to know about its console; one file per system.
namespace bmr::platform {

// True when standard output is an interactive terminal (not a file or a pipe).
bool standardOutputIsTerminal();

// Makes Ctrl+C, Ctrl+Break and closing the console end a command-line program at once,
// as SIGINT and SIGHUP do by default on POSIX systems. Windows' own default ends the
// process through ExitProcess, which runs the runtime's clean-up while worker threads
// may hold its locks and can hang there; every file the program writes is replaced
// atomically, so nothing is lost by ending without clean-up.
void endAtOnceOnConsoleInterrupt();

}  // namespace bmr::platform
