#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bmr {

// A manifest name must stay inside the installation directory on every system:
// relative, "/"-separated, no empty, "." or ".." segment, no backslash, no drive
// letter, no NUL.
bool isSafeManifestName(std::string_view name);

// The run's own temporary directory on Windows: ".temp" inside the installation directory.
// New files are renamed into place from there and files in use are moved aside into it,
// and both only work on the installation's own volume; a drive letter does not tell the
// volume (mounted folders, subst drives), nor does the working directory, which is not the
// installation before the first game start. Absent on other systems.
std::optional<std::string> patcherTempdir(const std::string& systemName, const std::string& patcherBaseDir);

}  // namespace bmr
