#pragma once

#include <functional>
#include <string>

namespace bmr::platform {

// Names the calling thread as debuggers and process listings show it (at most 15 characters on Linux).
void setCurrentThreadName(const std::string& name);

// Registers fn to run once when the process ends through exitProcess.
void atProcessExit(std::function<void()> fn);

// Ends the process with status: runs the registered functions in reverse order,
// flushes the standard streams and exits without destroying static objects, which
// the abandoned launcher worker may still be using.
[[noreturn]] void exitProcess(int status);

}  // namespace bmr::platform
