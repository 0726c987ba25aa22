#pragma once

#include <QString>

namespace bmr::gui {

// A status as the narrow status column shows it: a word joined by a hyphen
// ("in-game") stays on one line instead of breaking after the hyphen. Only the
// text between tags changes; tags and their attributes stay as they are.
QString keepHyphenatedWordsWhole(const QString& html);

}  // namespace bmr::gui
