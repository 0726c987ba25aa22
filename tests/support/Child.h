#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

namespace bmr::test {

// A body run in a forked child while the test goes on, for tests that need the child's pid
// while it runs: to signal it, or to find it holding something. The child ends with _exit
// and body's value as its exit status: no atexit handlers, no gtest report. An exception
// body lets out aborts the child (else gtest would run other tests in it). A child still
// running when this goes is killed and reaped, so a failed assertion leaves none behind.
class Child {
public:
    explicit Child(const std::function<int()>& body);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void kill(int signal) const;
    // The wait status, as waitpid gives it (WIFEXITED, WTERMSIG, ...).
    int wait();
    // The same, or nothing where the child still runs after limit: a guard against a hang,
    // not a measure (the child is killed when this goes).
    std::optional<int> waitUpTo(std::chrono::milliseconds limit);

private:
    pid_t pid_;
    std::optional<int> status_;
};

// Runs body in a forked child that ends with body's value as its exit status, and waits
// for it. Returns that status, or -1 where the child ended otherwise (a signal, or an
// exception body let out).
int exitStatusInChild(const std::function<int()>& body);

// In a child: a mount namespace of its own, so that what it mounts stays there. False
// where this machine allows none (no root, no user namespaces).
bool enterPrivateMounts();
// In a child that entered private mounts: path becomes read-only there, as a system-wide
// installation is for a player.
bool bindReadOnly(const std::filesystem::path& path);

}  // namespace bmr::test
