#pragma once

#include <filesystem>
#include <string>

namespace bmr::test {

// Writes content to path, making its directories; throws when it cannot.
void writeFile(const std::filesystem::path& path, const std::string& content);
// The file's bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);
// The SHA-1 of data in lower-case hexadecimal, as manifests carry it.
std::string sha1Hex(const std::string& data);

}  // namespace bmr::test
