/*
 * Answers the questions of SystemInfo.h from Win32 calls, turning wide-character results into
 * narrow strings before they leave. The functions share no state and can be called in any order.
 * Failure shows in the result, not as an exception of their own: "." for an unknown directory,
 * nullopt for an unset variable.
 */
#include <windows.h>

#include <vector>

#include "common/PathText.h"
#include "platform/SystemInfo.h"
#include "platform/WinText.h"

namespace bmr::platform {

std::string systemName() { return "win32"; }

std::string processorArchitecture() {
    // The native architecture, whatever this build is: a 32-bit launcher on
    // 64-bit Windows still reports the 64-bit name.
    SYSTEM_INFO info;
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_AMD64: return "AMD64";
        case PROCESSOR_ARCHITECTURE_ARM64: return "ARM64";
        case PROCESSOR_ARCHITECTURE_IA64: return "IA64";
        case PROCESSOR_ARCHITECTURE_ARM: return "ARM";
        default: return "x86";
    }
}

std::string executableDir() {
    // Room for the longest path Windows supports. A result that fills the buffer was cut short and
    // is refused below.
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size()) {
        return ".";
    }
    return utf8Of(std::filesystem::path(std::wstring(buffer.data(), n)).parent_path());
}

std::optional<std::string> environmentVariable(const char* name) {
    const std::wstring wideName = win::widen(name);
    std::wstring value(256, L'\0');
    while (true) {
        // A return of 0 means either an unset variable or an empty one, and only the error code
        // tells them apart. Clearing it first keeps an older error from being taken for this
        // call's.
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        if (n < value.size()) {
            value.resize(n);
            return win::narrow(value);
        }
        // A value of 300 characters makes the first call return 301. The second then returns 300,
        // which is below the size and ends the loop.
        value.resize(n);  // n counts the terminating NUL when the buffer is too small
    }
}

}  // namespace bmr::platform
