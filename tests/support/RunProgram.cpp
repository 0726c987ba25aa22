/*
 * Starts a program with posix_spawnp, optionally sends its standard output to a file, and blocks
 * until it ends.
 */
#include "support/RunProgram.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>

extern char** environ;

namespace bmr::test {

int runProgram(const std::vector<std::string>& argv, const std::optional<std::filesystem::path>& stdoutFile) {
    // The spawn call takes non-const pointers, so it gets a copy of the arguments. argv needs at
    // least the program name.
    std::vector<std::string> args = argv;
    std::vector<char*> raw;
    for (auto& a : args) {
        raw.push_back(a.data());
    }
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFile) {
        // Descriptor 1 is standard output; standard error stays the caller's.
        posix_spawn_file_actions_addopen(&actions, 1, stdoutFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace bmr::test
