#pragma once

#include "gui/buttons/ImageButton.h"

namespace bmr::gui {

// Closes the window, and with it the launcher.
class XButton : public ImageButton {
    Q_OBJECT
public:
    explicit XButton(LauncherPanel* parent);
    void Clicked() override;
};

}  // namespace bmr::gui
