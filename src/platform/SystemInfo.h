#pragma once

#include <optional>
#include <string>

// Facts the operating system tells about itself; one implementation file per system.
namespace bmr::platform {

std::string systemName();  // "win32", "darwin" or "linux"
std::string processorArchitecture();
std::string executableDir();
std::optional<std::string> environmentVariable(const char* name);
// Logical processors this process may run on (its affinity, as taskset or a container
// sets it); 0 when the system does not say.
unsigned usableProcessors();

}  // namespace bmr::platform
