#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Names nobody else picks, for temporary files; Windows only.
namespace bmr::win {

// `bytes` bytes from the system's random source as lower-case hexadecimal; nothing when
// the source fails, so the caller refuses rather than falling back to a guessable name.
std::optional<std::string> randomHex(std::size_t bytes);

}  // namespace bmr::win
