#pragma once

#include <string>

namespace bmr::net {

// Resolves reference against base as a relative reference (RFC 3986, section 5.2):
// a base ending in "/" gets the reference appended, otherwise its last path segment
// is replaced; a complete address replaces the base. Throws CurlError when either
// cannot be parsed.
std::string resolveReference(const std::string& base, const std::string& reference);

}  // namespace bmr::net
