#include <charconv>
#include <string_view>

#include "platform/LockFile.h"

namespace bmr::platform {

std::optional<unsigned long> parseHolder(std::string_view text) {
    if (!text.ends_with('\n')) {
        return std::nullopt;
    }
    text.remove_suffix(1);
    unsigned long pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return pid;
}

}  // namespace bmr::platform
