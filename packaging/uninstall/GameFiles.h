#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "patcher/PatchRules.h"

namespace bmr::uninstall {

// What uninstalling removes of the game from an installation folder: the files the launcher
// installed there (the names its digest cache recorded, each still a safe manifest name) and
// the launcher's own files at the top (saved logins, the digest cache, the run's .temp...),
// then the folders those names pass through, deepest first, when they are left empty.
// Nothing else in the folder: a player's own files beside or inside it stay.
struct Plan {
    std::vector<std::string> files;    // relative, "/"-separated
    std::vector<std::string> folders;  // deepest first
    std::uintmax_t bytes = 0;          // of the files, as far as they could be measured
};

Plan planRemoval(const std::filesystem::path& installation, NameRules rules);

// Removes what plan names, never following a link: a link is removed itself, a folder where
// a file was recorded is left alone. report gets each name removed. False when anything
// the plan named stayed (in use, say).
bool remove(const std::filesystem::path& installation, const Plan& plan,
            const std::function<void(const std::string&)>& report);

}  // namespace bmr::uninstall
