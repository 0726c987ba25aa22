#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The launcher keeps paths as UTF-8 text. std::filesystem reads a plain char string in
// the system's narrow encoding, which on Windows is not UTF-8: an installation directory
// named "Blimmertön ✓" would turn into another name. These two cross that border.
namespace bmr {

inline std::filesystem::path pathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace bmr
