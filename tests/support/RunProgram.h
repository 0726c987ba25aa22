#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bmr::test {

// Runs a program (looked up on PATH) with an argument vector and waits for it; stdoutFile
// receives its output when given. Returns the exit status, -1 for a program ended by a signal.
int runProgram(const std::vector<std::string>& argv,
               const std::optional<std::filesystem::path>& stdoutFile = std::nullopt);

}  // namespace bmr::test
