#include "platform/Stacktrace.h"

namespace bmr::platform {

std::string formatFrame(const StackFrame& frame) {
    return "  File \"" + frame.file + "\", line " + std::to_string(frame.line) + ", in " + frame.function;
}

}  // namespace bmr::platform
