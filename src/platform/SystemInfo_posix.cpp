#include <cstdlib>
#include <filesystem>
#include <system_error>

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
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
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
