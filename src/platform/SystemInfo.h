#pragma once

#include <optional>
#include <string>

// Facts the operating system tells about itself; one implementation file per system.
namespace bmr::platform {

std::string systemName();  // "win32", "darwin" or "linux"
std::string processorArchitecture();
std::string executableDir();
std::optional<std::string> environmentVariable(const char* name);

}  // namespace bmr::platform
