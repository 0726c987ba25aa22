#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bmr {

// The file-name rules of the system the game files land on.
enum class NameRules { Posix, Windows };
NameRules nameRulesFor(std::string_view systemName);

// A manifest name must stay inside the installation directory on every system:
// relative, "/"-separated, no empty, "." or ".." segment, no backslash, no drive
// letter, no NUL. It must not be one of the launcher's own files (saved logins and
// their lock and temporary files, the digest cache, the crash report, the updater's
// library, the run's ".temp" directory), compared without case. Under Windows rules
// also no ":" (drive or alternate stream), no reserved device name (CON, NUL, COM1...,
// with or without extension), no character Windows refuses, no segment ending in "."
// or " " (Windows drops those) and no short-name alias ("WINSPA~1.DLL").
bool isSafeManifestName(std::string_view name, NameRules rules);

// The drive part of a Windows path ("C:" or "\\server\share"); empty for a relative path.
std::string windowsDrivePart(std::string_view path);

// The run's own temporary directory: ".temp" (relative to the working directory) on
// Windows when the installation and the system's temporary directory lie on different
// drives, so that the final rename stays on one volume; absent otherwise.
std::optional<std::string> patcherTempdir(const std::string& systemName, const std::string& patcherBaseDir,
                                          const std::string& systemTempDir);

}  // namespace bmr
