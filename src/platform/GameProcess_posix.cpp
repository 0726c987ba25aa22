#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/GameProcess.h"
#include "platform/GameRules.h"

extern char** environ;

namespace bmr::platform {
namespace {

std::string systemMessage(const std::string& what, int error) { return what + ": " + std::strerror(error); }

class PosixGameProcess : public GameProcess {
public:
    explicit PosixGameProcess(pid_t pid) : pid_(pid) {}

    std::optional<std::int64_t> poll() override {
        if (exitCode_) {
            return exitCode_;
        }
        int status = 0;
        pid_t done = 0;
        do {
            done = waitpid(pid_, &status, WNOHANG);
        } while (done < 0 && errno == EINTR);
        if (done < 0) {
            throw GameStartError(systemMessage("waiting for the game", errno));
        }
        if (done == pid_) {
            exitCode_ = exitCodeFromWaitStatus(status);
        }
        return exitCode_;
    }

private:
    pid_t pid_;
    std::optional<std::int64_t> exitCode_;
};

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
    posix_spawnattr_t attr{};
    posix_spawn_file_actions_t actions{};
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    // A copy would destroy the same spawn objects twice.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void ensureOwnerExecute(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        throw GameStartError(systemMessage("cannot find the game at " + path, errno));
    }
    const unsigned mode = static_cast<unsigned>(st.st_mode) & 07777u;
    if ((mode & S_IXUSR) == 0 && chmod(path.c_str(), static_cast<mode_t>(modeWithOwnerExecute(mode))) != 0) {
        throw GameStartError(systemMessage("cannot make the game executable", errno));
    }
}

}  // namespace

std::unique_ptr<GameProcess> startGame(const GameLaunch& launch) {
    // The launcher itself stays in its own directory, so the check needs the joined path: "/opt/g"
    // and "./BMREngine" give "/opt/g/./BMREngine".
    const std::string path = launch.workingDirectory.empty() || launch.program.front() == '/'
                                 ? launch.program
                                 : launch.workingDirectory + "/" + launch.program;
    ensureOwnerExecute(path);

    SpawnSetup setup;
    // From a terminal the game shares it but leaves its session, so closing the
    // terminal's job does not take the game down; otherwise its output goes nowhere.
    const bool terminal = isatty(STDOUT_FILENO) == 1 && isatty(STDERR_FILENO) == 1;
    // The game reads end of file at once instead of taking the launcher's input.
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!terminal) {
        posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID);
    }
    if (!launch.workingDirectory.empty()) {
        // Only the child changes directory, and it does so before the program is loaded, so a
        // relative launch.program is found there.
        posix_spawn_file_actions_addchdir_np(&setup.actions, launch.workingDirectory.c_str());
    }

    // Both arrays must end in a null pointer. They borrow the strings of launch, which outlive the
    // call; posix_spawn does not modify them.
    std::vector<char*> argv{const_cast<char*>(launch.program.c_str()), nullptr};
    std::vector<char*> envp;
    envp.reserve(launch.environment.size() + 1);
    for (const auto& entry : launch.environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);

    pid_t pid = 0;
    // The error number is the return value; errno is not the place to look.
    const int error = posix_spawn(&pid, launch.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    if (error != 0) {
        throw GameStartError(systemMessage("cannot start the game", error));
    }
    return std::make_unique<PosixGameProcess>(pid);
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        entries.emplace_back(*e);
    }
    return entries;
}

}  // namespace bmr::platform
