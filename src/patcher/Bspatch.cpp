/*
 * Runs the external bspatch program, looked up through PATH, with the paths as separate arguments
 * in the order old, new, patch, then blocks until the child ends; a failed start, a failed wait or
 * an end other than exit status 0 becomes a PatchApplyError.
 */
#include "patcher/Bspatch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "patcher/PatcherErrors.h"

extern char** environ;

namespace bmr {

void runBspatch(const std::filesystem::path& oldFile, const std::filesystem::path& newFile,
                const std::filesystem::path& patchFile) {
    std::string program = "bspatch";
    std::string oldArg = oldFile.string();
    std::string newArg = newFile.string();
    std::string patchArg = patchFile.string();
    std::vector<char*> argv{program.data(), oldArg.data(), newArg.data(), patchArg.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so the message is made from rc, not errno.
    const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        throw PatchApplyError("cannot start bspatch: " + std::string(std::strerror(rc)));
    }
    int status = 0;
    // A signal can interrupt the wait while the child still runs; waiting again keeps it from
    // being left unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw PatchApplyError("cannot wait for bspatch: " + std::string(std::strerror(errno)));
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw PatchApplyError("bspatch failed (" +
                              (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                 : "signal " + std::to_string(WTERMSIG(status))) +
                              ")");
    }
}

}  // namespace bmr
