#include "gui/buttons/MButton.h"

#include "gui/frame/LauncherFrame.h"
#include "gui/frame/LauncherPanel.h"

namespace bmr::gui {

MButton::MButton(LauncherPanel* parent) : ImageButton(parent, "MButton") {}

void MButton::Clicked() {
    // The pointer is still over the button when the window comes back, but no
    // enter event will arrive to undo a hover picture.
    showImage(normal);
    repaint();
    panel->frame->setWindowState(Qt::WindowMinimized);
}

}  // namespace bmr::gui
