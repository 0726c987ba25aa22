#include "platform/Console.h"

#include <windows.h>

namespace bmr::platform {

bool standardOutputIsTerminal() {
    // A console answers GetConsoleMode; the NUL device, files and pipes do not.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace bmr::platform
