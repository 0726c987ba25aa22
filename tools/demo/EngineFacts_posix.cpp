#include <unistd.h>

#include <filesystem>
#include <string>

#include "EngineFacts.h"

namespace {

std::string descriptorTarget(int fd) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? std::string("closed") : target.string();
}

}  // namespace

// Where the three standard descriptors lead and whether the game leads its own
// session (it does when the launcher detached it from a terminal).
void writeProcessFacts(std::ostream& out) {
    out << "stdin=" << descriptorTarget(0) << '\n';
    out << "stdout=" << descriptorTarget(1) << '\n';
    out << "stderr=" << descriptorTarget(2) << '\n';
    out << "session_leader=" << (getsid(0) == getpid() ? 1 : 0) << '\n';
}
