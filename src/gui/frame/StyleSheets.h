#pragma once

// The window's look. Kept as written, line breaks and indents included, so a
// theme file can be diffed against them.

namespace bmr::gui {

inline constexpr const char* LAUNCHER_CSS = R"(
QProgressBar
{
    color: white;
}
QMainWindow
{
    background: transparent;
    font-family: Arial;
}
)";

inline constexpr const char* LINEEDIT_CSS = R"(
QLineEdit {
    font-size: 13px;
    border: none;
    background-color: #181818;
    color: white;
}
)";

inline constexpr const char* LABEL_CSS = R"(
QLabel
{
    color:white;
    font-size: 13px;
}
)";

inline constexpr const char* CHECKBOX_CSS = R"(
QCheckBox
{
    color:white;
    font-size: 13px;
}
)";

inline constexpr const char* NEWSVIEW_CSS = R"(
QTextBrowser
{
    background: transparent;
    border: 0;
}
QTextEdit
{
    background: transparent;
    border: 0;
}
)";

inline constexpr const char* COMBOBOX_CSS = R"(
QComboBox
{
    border: none;
    background-color: #181818;
    color: white;
}
)";

// The face LAUNCHER_CSS names, handed down to the window's widgets.
inline constexpr const char* LAUNCHER_FONT_FAMILY = "Arial";

// The form's own additions.
inline constexpr const char* USERNAME_PLACEHOLDER = "User name";
inline constexpr const char* PASSWORD_PLACEHOLDER = "Password";
inline constexpr const char* SAVED_LOGIN_MASK_CSS = "QLabel { color: white; font-size: 13px; background: transparent; }";
inline constexpr const char* SIZE_LINE_CSS = "QLabel { color: #c9bfe0; font-size: 11px; }";

inline constexpr const char* DROPDOWN_CSS = "QListView::item{height: 40px}";
inline constexpr const char* IMAGEBUTTON_CSS = "background:transparent;";

}  // namespace bmr::gui
