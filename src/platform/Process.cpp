/*
 * Names threads and ends the process in a fixed order. atProcessExit collects functions in a list
 * guarded by a mutex; exitProcess takes the list, runs it from last to first, flushes the output
 * streams and leaves through _Exit, which runs neither atexit handlers nor static destructors.
 */
#include "platform/Process.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#elif defined(__APPLE__)
#include <pthread.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace bmr::platform {
namespace {

std::mutex& exitMutex() {
    static auto* m = new std::mutex;  // never destroyed: used at exit
    return *m;
}

// Hold exitMutex while using the list.
std::vector<std::function<void()>>& exitFunctions() {
    static auto* fns = new std::vector<std::function<void()>>;
    return *fns;
}

}  // namespace

void setCurrentThreadName(const std::string& name) {
#if defined(__linux__)
    // Linux refuses a name longer than 15 bytes outright instead of shortening it, hence the cut.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#elif defined(__APPLE__)
    pthread_setname_np(name.c_str());
#elif defined(_WIN32)
    // Looked up at run time: Windows before 10 (1607) lacks it, and this toolchain's headers too.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set != nullptr) {
        const std::wstring wide(name.begin(), name.end());  // thread names are ASCII
        set(GetCurrentThread(), wide.c_str());
    }
#endif
}

void atProcessExit(std::function<void()> fn) {
    std::lock_guard lock(exitMutex());
    exitFunctions().push_back(std::move(fn));
}

void exitProcess(int status) {
    std::vector<std::function<void()>> fns;
    {
        std::lock_guard lock(exitMutex());
        // The list is taken under the lock but run without it, so a function that calls
        // atProcessExit does not deadlock.
        fns.swap(exitFunctions());
    }
    for (auto it = fns.rbegin(); it != fns.rend(); ++it) {
        (*it)();
    }
    std::cout.flush();
    std::cerr.flush();
    // _Exit need not write out C stream buffers, so their content could be lost without this.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace bmr::platform
