#include "platform/Console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace bmr::platform {

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void setEnvironmentVariable(const std::string& name, const std::string& value) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): called before any thread starts
    if (setenv(name.c_str(), value.c_str(), 1) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot set " + name);
    }
}

}  // namespace bmr::platform
