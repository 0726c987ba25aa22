/*
 * Forks to run a function in a child process and collects its end through waitpid. The methods
 * share status_: it is empty until a wait reaps the child, and from then on the pid is neither
 * signalled nor waited for, as the system may reuse it. The two mount functions act on the calling
 * process, enterPrivateMounts first.
 */
#include "support/Child.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace bmr::test {

Child::Child(const std::function<int()>& body) : pid_(::fork()) {
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        int code = 0;
        try {
            code = body();
        } catch (...) {
            ::abort();
        }
        ::_exit(code);
    }
}

Child::~Child() {
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void Child::kill(int signal) const {
    if (!status_) {
        ::kill(pid_, signal);
    }
}

int Child::wait() {
    while (!status_) {
        int status = 0;
        const pid_t ended = ::waitpid(pid_, &status, 0);
        if (ended == pid_) {
            status_ = status;
        } else if (ended < 0 && errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    return *status_;
}

std::optional<int> Child::waitUpTo(std::chrono::milliseconds limit) {
    // Polled: a child cannot be waited for with a limit without a descriptor for it.
    constexpr std::chrono::milliseconds step{100};
    // The child is polled before the limit is compared, so a limit of 0 still polls once; 250 ms
    // polls at 0, 100, 200 and 300 ms.
    for (std::chrono::milliseconds waited{0}; !status_; waited += step) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
        } else if (waited >= limit) {
            return std::nullopt;
        } else {
            std::this_thread::sleep_for(step);
        }
    }
    return status_;
}

int exitStatusInChild(const std::function<int()>& body) {
    Child child(body);
    const int status = child.wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool enterPrivateMounts() {
    // A new namespace can still share mount events with its parent, so the whole tree is made
    // private.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool bindReadOnly(const std::filesystem::path& path) {
    // The first bind mount ignores a read-only flag; the remount applies it.
    return ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

}  // namespace bmr::test
