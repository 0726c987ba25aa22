#include "patcher/PatchRules.h"

#include <cctype>

namespace bmr {

bool isSafeManifestName(std::string_view name) {
    if (name.empty() || name.front() == '/') {
        return false;
    }
    if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
        return false;
    }
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) != 0 && name[1] == ':') {
        return false;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t end = name.find('/', start);
        const std::string_view segment = name.substr(start, end == std::string_view::npos ? end : end - start);
        if (segment.empty() || segment == "." || segment == "..") {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

std::optional<std::string> patcherTempdir(const std::string& systemName, const std::string& patcherBaseDir) {
    if (systemName != "win32") {
        return std::nullopt;
    }
    if (patcherBaseDir.empty()) {
        return ".temp";
    }
    const char last = patcherBaseDir.back();
    return patcherBaseDir + (last == '/' || last == '\\' ? "" : "/") + ".temp";
}

}  // namespace bmr
