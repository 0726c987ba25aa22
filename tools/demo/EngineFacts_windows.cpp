#include <windows.h>

#include "EngineFacts.h"

namespace {

const char* handleKind(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return "none";
    }
    switch (GetFileType(handle)) {
        case FILE_TYPE_CHAR:
            return "console";
        case FILE_TYPE_DISK:
            return "file";
        case FILE_TYPE_PIPE:
            return "pipe";
        default:
            return "unknown";
    }
}

}  // namespace

// What the three standard handles are: the launcher hands the game none of its own.
void writeProcessFacts(std::ostream& out) {
    out << "stdin=" << handleKind(STD_INPUT_HANDLE) << '\n';
    out << "stdout=" << handleKind(STD_OUTPUT_HANDLE) << '\n';
    out << "stderr=" << handleKind(STD_ERROR_HANDLE) << '\n';
}
