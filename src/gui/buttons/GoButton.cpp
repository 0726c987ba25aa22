#include "gui/buttons/GoButton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "gui/frame/LauncherPanel.h"

namespace bmr::gui {

GoButton::GoButton(LauncherPanel* parent) : ImageButton(parent, "GoButton") {}

void GoButton::Clicked() {
    // Sent as typed: the worker decides what an empty or padded name means.
    Credentials credentials{panel->ubox->currentText().toStdString(), panel->pbox->text().toStdString(),
                            panel->rememberMe->isChecked()};
    panel->output->put(std::move(credentials));
    panel->SetLoginControlsEditable(false);
}

}  // namespace bmr::gui
