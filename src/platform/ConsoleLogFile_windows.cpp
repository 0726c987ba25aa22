/*
 * Creates the log file and appends to it with Win32 calls, for ConsoleLog.
 */
#include <windows.h>

#include <algorithm>
#include <system_error>

#include "platform/ConsoleLog.h"
#include "platform/WinText.h"

namespace bmr::platform {

FileHandle createLogFile(const std::string& path) {
    // Handles are not inherited unless asked for; others may read it while it is written.
    HANDLE handle = CreateFileW(win::widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Translated to the generic code because ConsoleLog::open compares with
        // std::errc::file_exists to decide whether to try another name; other errors keep their
        // Windows number.
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            throw std::system_error(std::make_error_code(std::errc::file_exists), "cannot create the log file " + path);
        }
        throw std::system_error(static_cast<int>(error), std::system_category(), "cannot create the log file " + path);
    }
    return FileHandle(handle);
}

bool appendToLogFile(const FileHandle& file, std::string_view text) noexcept {
    while (!text.empty()) {
        DWORD written = 0;
        // WriteFile counts in 32 bits, so a longer text is cut before the cast: 2.5 MiB takes at
        // least three calls of at most 1 MiB each.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
        if (!WriteFile(file.get(), text.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        text.remove_prefix(written);
    }
    return true;
}

}  // namespace bmr::platform
