#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bmr {

// The file-name rules of the system the game files land on.
enum class NameRules { Posix, Windows };
NameRules nameRulesFor(std::string_view systemName);

// A manifest name must stay inside the installation directory on every system:
// relative, "/"-separated, no empty, "." or ".." segment, no backslash, no drive
// letter, no control character (NUL, newline, escape... and DEL). It must not be one
// of the launcher's own files (saved logins and their lock and temporary files, the
// digest cache, the crash report, the updater's library, the run's ".temp" directory and
// lock file, and the ".kept" directory), compared without case. Under Windows rules
// also no ":" (drive or alternate stream), no reserved device name (CON, NUL, COM1...,
// with or without extension), no character Windows refuses, no segment ending in "."
// or " " (Windows drops those) and no short-name alias ("WINSPA~1.DLL").
// Nor, without case, one of the deployed files, or anything in a folder the packaging
// deployed into (resources/, platforms/...): where the launcher shares its folder with the
// game, a game file there would replace the launcher's own code or pictures.
bool isSafeManifestName(std::string_view name, NameRules rules, std::span<const std::string_view> deployed);
// With the files this build deploys.
bool isSafeManifestName(std::string_view name, NameRules rules);

// Whether name is, or lies in, one of the launcher's own files in the installation directory
// (those the rule above keeps the game from), compared without case on every system: macOS
// and Windows volumes usually ignore it.
bool isLauncherOwnFile(std::string_view name);

// The run's own temporary directory: ".temp" inside the installation directory, on every
// system. New files are renamed into place from there and files in use are moved aside
// into it, and both only work on the installation's own volume; a drive letter does not
// tell the volume (mounted folders, subst drives), nor does the working directory, which
// is not the installation before the first game start. The system's temporary directory
// is often another volume, or memory: a download that inflates there is seen by no disk
// reserve and fills the player's RAM.
std::string patcherTempdir(const std::string& patcherBaseDir);

// Where an installed file goes, under its own name, when an update on Windows moved it
// aside and then could neither put the new file in its place nor put it back: ".kept"
// inside the installation directory, which no clean-up empties. It is the only copy of
// the file's content then; the next run puts it back before it looks at the file.
std::string patcherKeptDir(const std::string& patcherBaseDir);

// The value of a HEAD reply's Content-Length header as a size: decimal digits only,
// at most 18 of them so that it fits; nullopt for anything else or no header.
std::optional<std::int64_t> parseContentLength(const std::optional<std::string>& value);

// Whether a 206 reply's Content-Range ("bytes <first>-<last>/<total>") carries exactly the
// rest of a body of `total` bytes from byte `offset` on. Anything else, an unknown total
// ("*") included, is no continuation of the bytes already received.
bool continuesFrom(const std::optional<std::string>& contentRange, std::uint64_t offset, std::uint64_t total);


}  // namespace bmr
