#include "platform/Console.h"

#include <windows.h>

#include <stdlib.h>

#include <string>
#include <system_error>

namespace bmr::platform {
namespace {

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                           nullptr, 0);
    if (length <= 0) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "text is not UTF-8");
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
    return wide;
}

}  // namespace

bool standardOutputIsTerminal() {
    // A console answers GetConsoleMode; the NUL device, files and pipes do not.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void setEnvironmentVariable(const std::string& name, const std::string& value) {
    // The C runtime's copy and the process environment block both change, so either
    // way of reading the variable sees it.
    const errno_t failed = _wputenv_s(widen(name).c_str(), widen(value).c_str());
    if (failed != 0) {
        throw std::system_error(failed, std::generic_category(), "cannot set " + name);
    }
}

}  // namespace bmr::platform
