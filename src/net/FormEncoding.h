#pragma once

#include <string>
#include <utility>
#include <vector>

namespace bmr::net {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: fields in the given order joined by "&",
// each name "=" value. Bytes are taken as they are (UTF-8 in, percent-escaped out):
// A-Z a-z 0-9 and "_.-~" stay, a space becomes "+", everything else "%XX".
std::string formEncode(const FormFields& fields);

}  // namespace bmr::net
