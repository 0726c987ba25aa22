#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Shared by the fuzz targets: the input as text, and a split of it into the parts a
// target needs, so that seeds stay readable text files.
namespace bmr::fuzz {

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The text before the first newline and the rest after it; no rest without a newline.
inline std::pair<std::string_view, std::optional<std::string_view>> splitFirstLine(std::string_view text) {
    const std::size_t newline = text.find('\n');
    if (newline == std::string_view::npos) {
        return {text, std::nullopt};
    }
    return {text.substr(0, newline), text.substr(newline + 1)};
}

}  // namespace bmr::fuzz
