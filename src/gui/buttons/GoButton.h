#pragma once

#include "gui/buttons/ImageButton.h"

namespace bmr::gui {

// Submits the login form to the launcher worker.
class GoButton : public ImageButton {
    Q_OBJECT
public:
    explicit GoButton(LauncherPanel* parent);
    void Clicked() override;
};

}  // namespace bmr::gui
