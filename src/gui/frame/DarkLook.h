#pragma once

#include <QPalette>

class QApplication;

namespace bmr::gui {

// The colours of the launcher's pictures, for everything the style sheets leave
// to the platform: the progress bar's text, the check box's tick, scroll bars,
// the drop-down list, message boxes and the two-step dialog.
QPalette launcherPalette();

// Gives the application that palette, switching to the Fusion style first when
// the platform's own style would paint over it.
void applyLauncherLook(QApplication& app);

}  // namespace bmr::gui
