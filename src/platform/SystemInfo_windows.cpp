#include <windows.h>

#include <filesystem>
#include <vector>

#include "platform/SystemInfo.h"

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
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path().u8string();
}

std::optional<std::string> environmentVariable(const char* name) {
    char* value = nullptr;
    size_t len = 0;
    if (_dupenv_s(&value, &len, name) != 0 || value == nullptr) {
        return std::nullopt;
    }
    std::string result(value);
    free(value);
    return result;
}

}  // namespace bmr::platform
