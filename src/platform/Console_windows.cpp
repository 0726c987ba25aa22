#include "platform/Console.h"

#include <windows.h>

namespace bmr::platform {

bool standardOutputIsTerminal() {
    // A console answers GetConsoleMode; the NUL device, files and pipes do not.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

namespace {

BOOL WINAPI endOnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            // The status Windows' default handler leaves for an interrupted program.
            TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void endAtOnceOnConsoleInterrupt() { SetConsoleCtrlHandler(endOnConsoleEvent, TRUE); }

}  // namespace bmr::platform
