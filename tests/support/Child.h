#pragma once

#include <filesystem>
#include <functional>

namespace bmr::test {

// Runs body in a forked child that ends with body's value as its exit status, and waits
// for it. Returns that status, or -1 where the child ended otherwise (a signal, or an
// exception body let out). The child ends with _exit: no atexit handlers, no gtest report.
int exitStatusInChild(const std::function<int()>& body);

// In a child: a mount namespace of its own, so that what it mounts stays there. False
// where this machine allows none (no root, no user namespaces).
bool enterPrivateMounts();
// In a child that entered private mounts: path becomes read-only there, as a system-wide
// installation is for a player.
bool bindReadOnly(const std::filesystem::path& path);

}  // namespace bmr::test
