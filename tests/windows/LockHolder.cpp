// Holds an installation's lock until it is killed: the other process of the Windows
// lock test. Arguments: the lock file, and the handle of an inherited event it sets once
// it holds the lock.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/LockFile.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        return 2;
    }
    auto lock = bmr::platform::LockFile::open(argv[1]);
    if (!lock) {
        return 3;
    }
    lock->lock();
    lock->recordHolder();
    SetEvent(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10))));
    Sleep(INFINITE);
    return 0;
}
