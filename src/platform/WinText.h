#pragma once

#include <string>
#include <string_view>

// UTF-8 text as Windows' wide-character calls take it, and back; Windows only.
namespace bmr::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// what + ": " + the system's description of the error code (GetLastError's).
std::string errorText(const std::string& what, unsigned long code);
// The same for the calling thread's last error.
std::string lastErrorText(const std::string& what);

}  // namespace bmr::win
