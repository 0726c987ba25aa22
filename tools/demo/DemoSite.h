#pragma once

// The demo website's pages and pictures.

#include <string>

namespace bmr::demo {

std::string newsPage();
// An article below /news/, or empty when there is none of that name.
std::string articlePage(const std::string& slug);
std::string homePage(const std::string& base);
std::string statusPage();
// A picture below /assets/, or empty when there is none of that name.
std::string asset(const std::string& name);

}  // namespace bmr::demo
