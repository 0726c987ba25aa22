#pragma once

#include <string>
#include <vector>

#include "common/ReturnAddresses.h"

namespace bmr::platform {

struct StackFrame {
    std::string file;
    int line = 0;
    std::string function;
};

// Outermost call first, innermost last.
using Stacktrace = std::vector<StackFrame>;

// The calling thread's stack, symbolised at once; skip drops that many innermost frames
// (the capture machinery itself).
Stacktrace captureStacktrace(int skip = 0);

// Files, lines and functions for addresses taken earlier (innermost first there),
// outermost first like captureStacktrace.
Stacktrace symbolizeStacktrace(const ReturnAddresses& addresses);

std::string formatFrame(const StackFrame& frame);

}  // namespace bmr::platform
