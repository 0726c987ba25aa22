#pragma once

#include <QString>
#include <optional>
#include <string>

// The news page's text before the view shows it; Qt Core only, so it runs without a window.
namespace bmr::gui {

// The page's two site-relative prefixes made absolute; nothing else is touched.
std::string rewriteNewsLinks(std::string html, const std::string& websiteUrl);

// nullopt when the bytes are not valid UTF-8.
std::optional<QString> decodeStrictUtf8(const std::string& bytes);

}  // namespace bmr::gui
