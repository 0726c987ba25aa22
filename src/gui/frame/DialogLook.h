#pragma once

#include "common/Settings.h"

class QDialog;

namespace bmr::gui {

// The launcher's own pictures on a dialog: the message box's icon (the kind it was
// given stays, only the picture changes) and a tick or a cross on each button, drawn
// in the window's style rather than the desktop's stock icons, which look foreign on
// the dark theme. A picture that is missing leaves the stock one.
void dressDialog(QDialog& dialog, const Settings& settings);

}  // namespace bmr::gui
