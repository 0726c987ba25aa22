#pragma once

class QWidget;

namespace bmr::gui {

// Dims a login control while the launcher works on what the player sent, so the
// player sees the click was taken. The controls' style sheets paint disabled
// fields exactly like enabled ones, and the go button is a picture, so the dimming
// is an effect laid over the control rather than a change of its style.
void showAsEditable(QWidget* control, bool editable);

}  // namespace bmr::gui
