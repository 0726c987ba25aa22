// Crash-report traces where gcc's libbacktrace is not at hand (macOS's clang, for one):
// function names from the dynamic symbol table, without file and line.
#include <cxxabi.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/Stacktrace.h"

namespace bmr::platform {

Stacktrace symbolizeStacktrace(const ReturnAddresses& addresses) {
    Stacktrace frames;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        Dl_info info{};
        void* const address = reinterpret_cast<void*>(addresses.data()[i]);
        StackFrame frame{"??", 0, "??"};
        if (::dladdr(address, &info) != 0) {
            if (info.dli_fname != nullptr) {
                frame.file = info.dli_fname;
            }
            if (info.dli_sname != nullptr) {
                int status = 0;
                std::unique_ptr<char, decltype(&std::free)> out(
                    abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
                frame.function = status == 0 && out ? std::string(out.get()) : std::string(info.dli_sname);
            }
        }
        frames.push_back(std::move(frame));
    }
    std::reverse(frames.begin(), frames.end());
    return frames;
}

Stacktrace captureStacktrace(int skip) { return symbolizeStacktrace(ReturnAddresses::capture(skip + 1)); }

}  // namespace bmr::platform
