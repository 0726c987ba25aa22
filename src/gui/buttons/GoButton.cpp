#include "gui/buttons/GoButton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "gui/frame/LauncherPanel.h"

namespace bmr::gui {

GoButton::GoButton(LauncherPanel* parent) : ImageButton(parent, "GoButton") {}

void GoButton::Clicked() {
    // Either field empty could only be refused, after a whole patch pass and a
    // round trip to the account host: ask again at once instead.
    if (panel->ubox->currentText().trimmed().isEmpty() || panel->pbox->text().isEmpty()) {
        panel->SetStatusLabel("Please enter your username and password.");
        return;
    }
    // Sent as typed: the worker decides what a padded name means.
    Credentials credentials{panel->ubox->currentText().toStdString(), panel->pbox->text().toStdString(),
                            panel->rememberMe->isChecked()};
    panel->output->put(std::move(credentials));
    panel->SetLoginControlsEditable(false);
}

}  // namespace bmr::gui
