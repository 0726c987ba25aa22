#include "platform/Console.h"

#include <unistd.h>

namespace bmr::platform {

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void endAtOnceOnConsoleInterrupt() {
    // The default actions of SIGINT and SIGHUP already end the process without clean-up.
}

}  // namespace bmr::platform
