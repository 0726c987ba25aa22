#include "gui/buttons/GoButton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "gui/frame/LauncherPanel.h"
#include "gui/frame/StatusText.h"

namespace bmr::gui {

GoButton::GoButton(LauncherPanel* parent) : ImageButton(parent, "GoButton") {}

void GoButton::Clicked() {
    // Either field empty could only be refused, after a whole patch pass and a
    // round trip to the account host: ask again at once instead.
    const bool noName = panel->ubox->currentText().trimmed().isEmpty();
    const bool noPassword = panel->pbox->text().isEmpty();
    if (noName || noPassword) {
        panel->SetStatusLabel(noName && noPassword ? LOGIN_PROMPT : noName ? MISSING_USERNAME : MISSING_PASSWORD);
        // Where the player goes on typing.
        (noName ? static_cast<QWidget*>(panel->ubox) : panel->pbox)->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Sent as typed: the worker decides what a padded name means.
    Credentials credentials{panel->ubox->currentText().toStdString(), panel->pbox->text().toStdString(),
                            panel->rememberMe->isChecked()};
    panel->output->put(std::move(credentials));
    panel->SetLoginControlsEditable(false);
}

}  // namespace bmr::gui
