/*
 * Closes the frame through QWidget::close, so the frame's close event still gets its say.
 */
#include "gui/buttons/XButton.h"

#include "gui/frame/LauncherFrame.h"
#include "gui/frame/LauncherPanel.h"

namespace bmr::gui {

XButton::XButton(LauncherPanel* parent) : ImageButton(parent, "XButton") {}

void XButton::Clicked() {
    panel->frame->close();
}

}  // namespace bmr::gui
