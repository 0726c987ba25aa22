// Which names a manifest may give its files: one row set for both systems, with a column
// for each system's rules. The Linux test checks both columns (the rules are pure); the
// Windows suite checks its own column through the rules its system is given.
#pragma once

#include <string_view>

#include "support/BySystem.h"

namespace bmr::test {

struct ManifestNameCase {
    std::string_view name;
    bool posix;    // accepted under the rules of Linux and macOS
    bool windows;  // accepted under the rules of Windows
};

inline constexpr ManifestNameCase MANIFEST_NAME_CASES[] = {
    {"game.bin", true, true},
    {"data/maps/level1.bin", true, true},
    {"..hidden", true, true},
    {"a..b/c", true, true},
    {"dir/.config", true, true},
    {"data/crash.txt", true, true},  // only the launcher's own, at the top
    {"console.dat", true, true},
    {"com10", true, true},
    {"users", true, true},
    {".usersguide", true, true},
    {"Grüße.txt", true, true},
    // Outside the installation.
    {"", false, false},
    {"/etc/passwd", false, false},
    {"../x", false, false},
    {"a/../../x", false, false},
    {"a/..", false, false},
    {"a//b", false, false},
    {"a/", false, false},
    {"./a", false, false},
    {"a\\b", false, false},
    {"C:x", false, false},
    {"c:/x", false, false},
    {std::string_view("a\0b", 3), false, false},
    // Control characters: a name that breaks console lines or drives the terminal.
    {"line\nbreak.bin", false, false},
    {"\x1b[2Jclear.bin", false, false},
    {"data/bell\a", false, false},
    {"del\x7f.bin", false, false},
    {"tab\there", false, false},
    // The launcher's own files, with any case and their lock and temporary siblings.
    {".users", false, false},
    {".USERS", false, false},
    {".users.lock", false, false},
    {".users.new", false, false},
    {".users.Ab12Cd", false, false},
    {".u\305\277ers", false, false},  // long s (U+017F): upper case is "S"
    {"crash.txt", false, false},
    {"Crash.TXT", false, false},
    {"WinSparkle.dll", false, false},
    {"winsparkle.DLL", false, false},
    {"W\xC4\xB1nSparkle.dll", false, false},  // dotless i
    {".temp", false, false},
    {".temp/bmr-x", false, false},
    {".TEMP/a/b", false, false},
    {".kept/game.bin", false, false},
    {".Kept", false, false},
    {".digests", false, false},
    {".digests.bmr-12", false, false},
    {".patch.lock", false, false},
    {".Patch.LOCK", false, false},
    // Windows only: device names, streams, characters and endings Windows drops or refuses.
    {"CON", true, false},
    {"con.txt", true, false},
    {"data/nul", true, false},
    {"Aux.tar.gz", true, false},
    {"prn ", true, false},
    {"COM1", true, false},
    {"lpt9.log", true, false},
    {"COM\xC2\xB9", true, false},
    {"conout$", true, false},
    {"file.bin:stream", true, false},
    {"a/b:c", true, false},
    {"crash.txt.", true, false},
    {"crash.txt ", true, false},
    {"what?.bin", true, false},
    {"a|b", true, false},
    {"WINSPA~1.DLL", true, false},
};

inline constexpr auto MANIFEST_NAME_COLUMN = bySystem(&ManifestNameCase::posix, &ManifestNameCase::windows);

}  // namespace bmr::test
