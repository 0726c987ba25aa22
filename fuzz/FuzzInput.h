#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

// Threads for the bzip2 pool of the targets that decode: BLIMMERTON_FUZZ_POOL_THREADS,
// else two. With none the pool's work runs on the fuzzing thread in a fixed order, so a
// seed and a run count repeat a run exactly; threads add the interleavings but make the
// coverage, and with it the inputs tried, depend on timing.
inline unsigned poolThreads() {
    const char* text = std::getenv("BLIMMERTON_FUZZ_POOL_THREADS");
    return text != nullptr && *text != '\0' ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 2;
}

}  // namespace bmr::fuzz
