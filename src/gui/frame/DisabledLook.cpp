/*
 * Fades a control to 40% opacity through a graphics effect, whose presence alone marks the control
 * as dimmed.
 */
#include "gui/frame/DisabledLook.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>

namespace bmr::gui {

void showAsEditable(QWidget* control, bool editable) {
    if (editable) {
        control->setGraphicsEffect(nullptr);  // deletes the dimming
        return;
    }
    // Repeated calls keep the effect already there.
    if (control->graphicsEffect() == nullptr) {
        auto* dimming = new QGraphicsOpacityEffect(control);
        dimming->setOpacity(0.4);
        control->setGraphicsEffect(dimming);
    }
}

}  // namespace bmr::gui
