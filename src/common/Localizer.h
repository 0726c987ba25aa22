#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/MessageTypes.h"

namespace bmr {

// Every user-visible text, by key. Keys keep the service's historical spellings.
class Localizer {
public:
    explicit Localizer(const std::string& statusPageUrl);

    // Throws std::out_of_range for an unknown key: a typo must not show an empty dialog.
    const std::string& operator[](std::string_view key) const;

private:
    std::map<std::string, std::string, std::less<>> texts_;
};

// printf-style filling: "%s" takes any value as text, "%d" an integer, "%%" a percent sign.
std::string format(std::string_view fmt, const std::vector<Value>& args);
// Fills "%(name)s" placeholders from the map.
std::string formatNamed(std::string_view fmt, const std::map<std::string, std::string>& values);

}  // namespace bmr
