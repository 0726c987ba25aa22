// Crash-report traces through gcc's libbacktrace: file and line from the debug information.
#include "platform/Stacktrace.h"

#include <backtrace.h>
#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

namespace bmr::platform {
namespace {

backtrace_state* state() {
    // Created once; libbacktrace's state is safe to share between threads when threaded is 1.
    static backtrace_state* s = backtrace_create_state(nullptr, 1, nullptr, nullptr);
    return s;
}

std::string demangle(const char* name) {
    if (name == nullptr) {
        return "??";
    }
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

int onFrame(void* data, uintptr_t /*pc*/, const char* filename, int lineno, const char* function) {
    auto* frames = static_cast<Stacktrace*>(data);
    frames->push_back(StackFrame{filename ? filename : "??", lineno, demangle(function)});
    return 0;
}

void onError(void* /*data*/, const char* /*msg*/, int /*errnum*/) {
    // A missing frame is no reason to lose the rest of the report.
}

// Frames below main and the thread entry carry no information for a reader.
Stacktrace outermostFirst(Stacktrace frames) {
    while (!frames.empty() && frames.back().file == "??" && frames.back().function == "??") {
        frames.pop_back();
    }
    std::reverse(frames.begin(), frames.end());
    return frames;
}

}  // namespace

Stacktrace captureStacktrace(int skip) { return symbolizeStacktrace(ReturnAddresses::capture(skip + 1)); }

Stacktrace symbolizeStacktrace(const ReturnAddresses& addresses) {
    Stacktrace frames;
    backtrace_state* s = state();
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const std::size_t before = frames.size();
        if (s != nullptr) {
            // Called once per frame, inlined calls included, innermost first.
            backtrace_pcinfo(s, addresses.data()[i], onFrame, onError, &frames);
        }
        if (frames.size() == before) {
            frames.push_back(StackFrame{"??", 0, "??"});
        }
    }
    return outermostFirst(std::move(frames));
}

}  // namespace bmr::platform
