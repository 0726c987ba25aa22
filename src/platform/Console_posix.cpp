#include "platform/Console.h"

#include <unistd.h>

namespace bmr::platform {

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace bmr::platform
