#pragma once

#include <span>
#include <string_view>

namespace bmr {

// The files the packaging puts into the installation folder beside the game ("/"-separated,
// relative), and the DLLs its programs load by name; compiled from the build's own layout.
// Empty where the launcher does not share its folder with the game.
std::span<const std::string_view> deployedFiles();

}  // namespace bmr
