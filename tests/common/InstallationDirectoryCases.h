// How the installation directory a player gives becomes the one the launcher uses: one
// rule on both systems, each with its own spelling of paths. The Linux test and the Windows
// suite read the same rows, each its own system's column.
#pragma once

#include "common/Settings.h"
#include "support/BySystem.h"

namespace bmr::test {

// One system's spelling of a case.
struct InstallationDirectoryColumn {
    const char* patcherBase;   // as the player gives it; nullptr: not at all (the default)
    const char* expectedBase;  // nullptr: the case has no counterpart on this system
};

struct InstallationDirectoryCase {
    const char* name;
    bool packaged;
    InstallationDirectoryColumn posix;
    InstallationDirectoryColumn windows;
};

// Where the launcher lies and where it was started from, as the rows assume.
struct InstallationDirectoryFrame {
    const char* systemName;
    const char* executableDir;
    const char* startDirectory;
};

// Relative values are made absolute against the start directory once: the worker later
// moves into the installation, where they would resolve one level deeper.
inline constexpr InstallationDirectoryCase INSTALLATION_DIRECTORY_CASES[] = {
    {"unpackagedDefault", false, {nullptr, "/home/p/launcher"}, {nullptr, "C:\\Users\\p\\launcher"}},
    {"packagedDefault", true, {nullptr, "/opt/blimmerton"}, {nullptr, "C:\\Program Files\\Blimmerton"}},
    {"environmentWinsEvenPackaged", true, {"/games/bmr", "/games/bmr"}, {"D:\\Games\\bmr", "D:\\Games\\bmr"}},
    {"absoluteWithTrailingSeparator", false, {"/games/bmr/", "/games/bmr"}, {"D:\\Games\\bmr\\", "D:\\Games\\bmr"}},
    {"forwardSlashes", false, {nullptr, nullptr}, {"D:/Games/bmr", "D:\\Games\\bmr"}},
    {"relativeEnvironment",
     false,
     {"games/bmr", "/home/p/launcher/games/bmr"},
     {"games\\bmr", "C:\\Users\\p\\launcher\\games\\bmr"}},
    {"relativeWithDots", false, {"./../bmr/", "/home/p/bmr"}, {".\\..\\bmr", "C:\\Users\\p\\bmr"}},
    {"nonAscii",
     false,
     {"/games/Blimmert\xc3\xb6n \xe2\x9c\x93", "/games/Blimmert\xc3\xb6n \xe2\x9c\x93"},
     {"E:\\Blimmert\xc3\xb6n \xe2\x9c\x93", "E:\\Blimmert\xc3\xb6n \xe2\x9c\x93"}},
};

inline constexpr InstallationDirectoryFrame INSTALLATION_DIRECTORY_FRAME =
    bySystem(InstallationDirectoryFrame{"linux", "/opt/blimmerton", "/home/p/launcher"},
             InstallationDirectoryFrame{"win32", "C:\\Program Files\\Blimmerton", "C:\\Users\\p\\launcher"});
inline constexpr auto INSTALLATION_DIRECTORY_COLUMN =
    bySystem(&InstallationDirectoryCase::posix, &InstallationDirectoryCase::windows);

// This system's column of c; nullptr where the case has no counterpart here.
inline const InstallationDirectoryColumn* columnHere(const InstallationDirectoryCase& c) {
    const InstallationDirectoryColumn& column = c.*INSTALLATION_DIRECTORY_COLUMN;
    return column.expectedBase != nullptr ? &column : nullptr;
}

// The environment the launcher starts in for c on this system.
inline Environment environmentOf(const InstallationDirectoryCase& c) {
    Environment env;
    env.systemName = INSTALLATION_DIRECTORY_FRAME.systemName;
    env.packaged = c.packaged;
    env.executableDir = INSTALLATION_DIRECTORY_FRAME.executableDir;
    if (const char* base = (c.*INSTALLATION_DIRECTORY_COLUMN).patcherBase) {
        env.patcherBase = base;
    }
    env.startDirectory = INSTALLATION_DIRECTORY_FRAME.startDirectory;
    return env;
}

}  // namespace bmr::test
