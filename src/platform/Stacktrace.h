#pragma once

#include <string>
#include <vector>

namespace bmr {

struct StackFrame {
    std::string file;
    int line = 0;
    std::string function;
};

// Outermost call first, innermost last. skip drops that many innermost frames
// (the capture machinery itself).
using Stacktrace = std::vector<StackFrame>;
Stacktrace captureStacktrace(int skip = 0);

std::string formatFrame(const StackFrame& frame);

}  // namespace bmr
