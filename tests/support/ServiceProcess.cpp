/*
 * Starts a child process with its output and error streams joined in one pipe, and collects the
 * lines on a reader thread. That thread appends to lines_ under the mutex and signals each
 * addition, which is what waitFor sleeps on. The end of the pipe sets closed_, so waiters stop
 * early when the child is gone. Both stop and wait reap the child and keep its status for later
 * calls.
 */
#include "support/ServiceProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/Process.h"

extern char** environ;

namespace bmr::test {

ServiceProcess::ServiceProcess(const std::string& program, const std::vector<std::string>& args) {
        int fds[2];
        // The close-on-exec flag keeps the original pipe ends out of the child; the duplicates on
        // 1 and 2 do not carry it.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        // These pointers refer into argv's strings, so argv must not change until the spawn is
        // done.
        std::vector<char*> raw;
        for (std::string& a : argv) {
            raw.push_back(a.data());
        }
        raw.push_back(nullptr);
        const int rc = posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // While the parent held a write end, the reader would never see the end of the pipe and
        // its join would hang.
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            throw std::runtime_error("cannot start the demo service");
        }
        reader_ = std::thread([this, fd = fds[0]] {
            bmr::platform::setCurrentThreadName("demo-console");
            readConsole(fd);
        });
    }

// Stopping comes first, because the reader runs until the pipe's write side is closed.
ServiceProcess::~ServiceProcess() {
        stop();
        reader_.join();
    }

std::smatch ServiceProcess::waitFor(const std::regex& pattern, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        std::smatch match;
        auto found = [&] {
            // Each check starts at the first line, so a line printed before the call matches too.
            for (const std::string& line : lines_) {
                if (std::regex_search(line, match, pattern)) {
                    return true;
                }
            }
            return closed_;
        };
        changed_.wait_for(lock, timeout, found);
        return match;
    }

std::string ServiceProcess::console() {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const std::string& line : lines_) {
            all += line + "\n";
        }
        return all;
    }

int ServiceProcess::wait() {
    if (pid_ > 0) {
        waitpid(pid_, &status_, 0);
        // Marks the child as reaped, so a later stop sends no signal to a process number that may
        // have been reused.
        pid_ = -1;
    }
    return status_;
}

int ServiceProcess::stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
        return status_;
    }

void ServiceProcess::readConsole(int fd) {
        std::string pending;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end = 0;
            // A read may end in mid-line, so the rest stays in pending: "rea" then "dy\nnext"
            // stores "ready" and keeps "next".
            while ((end = pending.find('\n')) != std::string::npos) {
                std::lock_guard lock(mutex_);
                lines_.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
                changed_.notify_all();
            }
        }
        close(fd);
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }


}  // namespace bmr::test
