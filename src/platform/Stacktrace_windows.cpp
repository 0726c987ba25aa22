// Crash-report traces through DbgHelp. A release build carries no symbols DbgHelp can
// read, so a frame then names its module and offset, which a developer resolves with
// the build's debug files.
#include <windows.h>
#include <dbghelp.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <mutex>

#include "platform/Stacktrace.h"
#include "platform/WinText.h"

namespace bmr::platform {
namespace {

// One process-wide lock, created on first use and shared by each symbolizeStacktrace call.
std::mutex& dbghelpLock() {
    static auto* m = new std::mutex;  // DbgHelp is single-threaded; never destroyed
    return *m;
}

// Sixteen digits hold the largest 64-bit value. std::to_chars writes no terminator, so the end
// pointer it returns bounds the text: 6699 gives "0x1a2b".
std::string hex(std::uint64_t value) {
    char digits[16];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value, 16).ptr;
    return "0x" + std::string(std::begin(digits), end);
}

StackFrame describe(HANDLE process, void* address) {
    const auto pc = reinterpret_cast<DWORD64>(address);
    StackFrame frame{"??", 0, "??"};

    HMODULE module = nullptr;
    // With the from-address flag the second argument is an address inside the module, not a name.
    // The reference count stays untouched, so there is no FreeLibrary to pair with this.
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(address), &module)) {
        wchar_t name[MAX_PATH] = {};
        const DWORD n = GetModuleFileNameW(module, name, MAX_PATH);
        std::wstring path(name, n);
        const std::size_t slash = path.find_last_of(L"\\/");
        frame.file = win::narrow(slash == std::wstring::npos ? path : path.substr(slash + 1));
        // A module handle is its load address, so the difference stays the same wherever the
        // module gets loaded: 0x7ff612341a2b in a module at 0x7ff612340000 gives 0x1a2b.
        frame.function = hex(pc - reinterpret_cast<DWORD64>(module));
    }

    // SYMBOL_INFOW ends in a one-character name array that runs on into the extra space behind it.
    // MaxNameLen below must stay within that space.
    alignas(SYMBOL_INFOW) char storage[sizeof(SYMBOL_INFOW) + 256 * sizeof(wchar_t)] = {};
    auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(storage);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFOW);
    symbol->MaxNameLen = 255;
    DWORD64 displacement = 0;
    if (SymFromAddrW(process, pc, &displacement, symbol)) {
        frame.function = win::narrow(std::wstring(symbol->Name, symbol->NameLen));
    }
    IMAGEHLP_LINEW64 line{};
    line.SizeOfStruct = sizeof(line);
    DWORD lineDisplacement = 0;
    if (SymGetLineFromAddrW64(process, pc, &lineDisplacement, &line) && line.FileName != nullptr) {
        frame.file = win::narrow(line.FileName);
        frame.line = static_cast<int>(line.LineNumber);
    }
    return frame;
}

}  // namespace

Stacktrace symbolizeStacktrace(const ReturnAddresses& addresses) {
    Stacktrace frames;
    std::lock_guard guard(dbghelpLock());
    const HANDLE process = GetCurrentProcess();
    // Runs once per process, under the lock taken above; a failed attempt is not repeated. TRUE
    // makes DbgHelp enumerate the modules already loaded.
    static const bool initialised = [process] {
        SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
        return SymInitializeW(process, nullptr, TRUE) != 0;
    }();
    (void)initialised;  // without symbols the module and offset still say where
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        frames.push_back(describe(process, reinterpret_cast<void*>(addresses.data()[i])));
    }
    std::reverse(frames.begin(), frames.end());
    return frames;
}

// The extra one leaves out this function's own frame, so a skip of 0 starts at the caller.
Stacktrace captureStacktrace(int skip) { return symbolizeStacktrace(ReturnAddresses::capture(skip + 1)); }

}  // namespace bmr::platform
