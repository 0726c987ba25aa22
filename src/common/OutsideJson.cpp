#include "common/OutsideJson.h"

#include <string>

namespace bmr {

bool nestsDeeperThan(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;  // the escaped character cannot end the string
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limit) {
                return true;
            }
            break;
        case ']':
        case '}':
            if (depth > 0) {
                --depth;
            }
            break;
        default:
            break;
        }
    }
    return false;
}

nlohmann::ordered_json parseOutsideJson(std::string_view text) {
    if (nestsDeeperThan(text, MAX_JSON_DEPTH)) {
        throw NotJsonError("nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    }
    try {
        return nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        throw NotJsonError(e.what());
    }
}

nlohmann::ordered_json parseOutsideJsonOrDiscarded(std::string_view text) {
    if (nestsDeeperThan(text, MAX_JSON_DEPTH)) {
        return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
    }
    return nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace bmr
