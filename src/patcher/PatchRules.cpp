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

std::optional<std::int64_t> parseContentLength(const std::optional<std::string>& value) {
    if (!value || value->empty() || value->size() > 18 ||
        value->find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoll(*value);
}

std::string windowsDrivePart(std::string_view path) {
    const auto isSep = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 2 && path[1] == ':') {
        return std::string(path.substr(0, 2));
    }
    // UNC: \\server\share is the drive.
    if (path.size() >= 3 && isSep(path[0]) && isSep(path[1]) && !isSep(path[2])) {
        std::size_t server = 2;
        while (server < path.size() && !isSep(path[server])) {
            ++server;
        }
        if (server >= path.size()) {
            return {};
        }
        std::size_t share = server + 1;
        while (share < path.size() && !isSep(path[share])) {
            ++share;
        }
        if (share == server + 1) {
            return {};
        }
        return std::string(path.substr(0, share));
    }
    return {};
}

std::optional<std::string> patcherTempdir(const std::string& systemName, const std::string& patcherBaseDir,
                                          const std::string& systemTempDir) {
    if (systemName == "win32" && windowsDrivePart(patcherBaseDir) != windowsDrivePart(systemTempDir)) {
        return ".temp";
    }
    return std::nullopt;
}

}  // namespace bmr
