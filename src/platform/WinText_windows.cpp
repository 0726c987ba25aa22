/*
 * Converts between UTF-8 and UTF-16 by calling the system twice, once to measure and once to fill,
 * and builds error messages on top of that. The functions keep no state, but lastErrorText depends
 * on no other system call having come between the failure and it.
 */
#include <windows.h>

#include "platform/WinText.h"

namespace bmr::win {

std::wstring widen(std::string_view utf8) {
    // The conversion call treats a length of 0 as an error, so empty text is answered here.
    if (utf8.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf8.size());
    // With an explicit length the count includes no terminating NUL, so the string gets exactly
    // the converted text.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
    return out;
}

std::string narrow(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int size = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

std::string errorText(const std::string& what, unsigned long code) {
    wchar_t* buffer = nullptr;
    // The system allocates the text and stores its address in buffer, hence the cast and the
    // LocalFree below. Inserts are ignored because no arguments are supplied for placeholders such
    // as %1.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
    LocalFree(buffer);
    // System messages end in a full stop and a line break; without them the code can follow on the
    // same line, as in "what: Access is denied (5)".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.')) {
        text.pop_back();
    }
    std::string out = what + ": ";
    out += text.empty() ? "Windows error" : narrow(text);
    return out + " (" + std::to_string(code) + ")";
}

std::string lastErrorText(const std::string& what) { return errorText(what, GetLastError()); }

}  // namespace bmr::win
