#pragma once

#include <cstddef>
#include <cstdint>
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

// Files, lines and functions for program counters recorded earlier, innermost first
// (each a call's return address less one, so it lies inside the call); outermost first
// in the result, like captureStacktrace.
Stacktrace symbolizeStacktrace(const std::uintptr_t* pcs, std::size_t count);

std::string formatFrame(const StackFrame& frame);

}  // namespace bmr
