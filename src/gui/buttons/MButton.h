#pragma once

#include "gui/buttons/ImageButton.h"

namespace bmr::gui {

// Minimises the window.
class MButton : public ImageButton {
    Q_OBJECT
public:
    explicit MButton(LauncherPanel* parent);
    void Clicked() override;
};

}  // namespace bmr::gui
