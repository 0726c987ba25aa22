#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "platform/SystemInfo.h"

namespace bmr::platform {

std::string systemName() {
#if defined(__APPLE__)
    return "darwin";
#else
    return "linux";
#endif
}

std::string processorArchitecture() {
    return {};  // only Windows refines the platform by architecture
}

std::string executableDir() {
    std::error_code ec;
#if defined(__APPLE__)
    // macOS has no /proc; dyld knows the path the program was started by.
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
        return ".";
    }
    const auto exe = std::filesystem::canonical(buffer.data(), ec);
#else
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
    return ec ? std::string(".") : exe.parent_path().string();
}

std::optional<std::string> environmentVariable(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before threads start
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace bmr::platform
