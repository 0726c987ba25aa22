#pragma once

#include <QString>

class QLabel;

namespace bmr::gui {

// Statuses of the window's own, besides the catalogue's.
inline constexpr const char* LOGIN_PROMPT = "Please enter your username and password.";
inline constexpr const char* MISSING_USERNAME = "Please enter your user name.";
inline constexpr const char* MISSING_PASSWORD = "Please enter your password.";
inline constexpr const char* SAVED_LOGIN_STATUS = "The saved login for %1 will be used.";

// The label's rich text for a status: the wrapper with its 25-pixel lines, or, for a
// status that would not fit the label that way, smaller lines and then a smaller
// face, down to 11 pixels.
QString fittedStatusHtml(const QLabel& label, const QString& html);

// Whether the rich text fits the label: no taller than the label, and no line wider,
// so that no word had to be cut.
bool fitsLabel(const QLabel& label, const QString& richText);

// A status as the narrow status column shows it: a word joined by a hyphen
// ("in-game") stays on one line instead of breaking after the hyphen. Only the
// text between tags changes; tags and their attributes stay as they are.
QString keepHyphenatedWordsWhole(const QString& html);

}  // namespace bmr::gui
