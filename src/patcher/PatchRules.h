#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bmr {

// A manifest name must stay inside the installation directory on every system:
// relative, "/"-separated, no empty, "." or ".." segment, no backslash, no drive
// letter, no NUL.
bool isSafeManifestName(std::string_view name);

// The value of a HEAD reply's Content-Length header as a size: decimal digits only,
// at most 18 of them so that it fits; nullopt for anything else or no header.
std::optional<std::int64_t> parseContentLength(const std::optional<std::string>& value);

// The drive part of a Windows path ("C:" or "\\server\share"); empty for a relative path.
std::string windowsDrivePart(std::string_view path);

// The run's own temporary directory: ".temp" (relative to the working directory) on
// Windows when the installation and the system's temporary directory lie on different
// drives, so that the final rename stays on one volume; absent otherwise.
std::optional<std::string> patcherTempdir(const std::string& systemName, const std::string& patcherBaseDir,
                                          const std::string& systemTempDir);

}  // namespace bmr
