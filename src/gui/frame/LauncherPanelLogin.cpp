// The login form: the user-name box follows the saved-logins store.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <limits>

#include "gui/buttons/GoButton.h"
#include "gui/frame/LauncherPanel.h"
#include "savedlogins/SavedLoginsStore.h"

namespace bmr::gui {

void LauncherPanel::OnEnterPressed() {
    // The go button's own switch is not consulted: both fields are disabled
    // whenever it is off, so Enter cannot arrive then.
    goButton->Clicked();
}

void LauncherPanel::loadSavedUsernames() {
    uboxInitialized = false;
    ubox->clear();
    // With no current entry, clear() leaves typed text behind; the box must end up empty.
    ubox->clearEditText();
    const SavedLogins logins = context_.savedLogins.get_saved_logins();
    if (!logins.pairs.empty()) {
        QStringList names;
        for (const std::string& name : logins.pairs.names()) {
            names << QString::fromStdString(name);
        }
        ubox->addItems(names);
        if (logins.selected != -1) {
            // An index the list does not have (the store can leave one behind)
            // leaves no entry current, just as the combo box does for any bad index.
            const bool fits = logins.selected >= std::numeric_limits<int>::min() &&
                              logins.selected <= std::numeric_limits<int>::max();
            ubox->setCurrentIndex(fits ? static_cast<int>(logins.selected) : -1);
        }
    }
    uboxInitialized = true;
}

void LauncherPanel::lookupUser() {
    const QString shown = ubox->currentText();
    const std::string name = shown.trimmed().toStdString();
    if (name.empty()) {
        return;
    }
    const std::optional<std::string> cookie = context_.savedLogins.get_cookie_for_login(name);
    if (cookie) {
        fillSavedCookie(name, QString::fromStdString(*cookie));
        rememberMe->setChecked(true);
        // A refill only replays the stored selection; storing it again would be noise.
        if (uboxInitialized) {
            context_.savedLogins.select_login(name);
        }
    } else {
        context_.console << "Failed to find cookie for " << shown.toStdString() << "." << std::endl;
        keepCookieWithItsName();
    }
}

void LauncherPanel::fillSavedCookie(const std::string& name, const QString& cookie) {
    pbox->setText(cookie);
    // A cookie is longer than the box is wide; scrolled to its end, the box would
    // cut its first dot in half.
    pbox->setCursorPosition(0);
    filledCookie_ = cookie;
    filledFor_ = name;
}

// A saved cookie is a password for its own account only: once the user name
// names someone else, the cookie the launcher filled in must not be sent for
// them. What the player typed into pbox is theirs and stays.
void LauncherPanel::keepCookieWithItsName() {
    if (pbox->text().isEmpty() || pbox->text() != filledCookie_) {
        return;
    }
    const std::string name = ubox->currentText().trimmed().toStdString();
    if (name.empty() || name == filledFor_) {
        return;
    }
    if (const std::optional<std::string> cookie = context_.savedLogins.get_cookie_for_login(name)) {
        fillSavedCookie(name, QString::fromStdString(*cookie));
    } else {
        pbox->clear();
        filledCookie_.clear();
        filledFor_.clear();
    }
}

void LauncherPanel::rememberMeStateChanged() {
    if (rememberMe->checkState() != Qt::Unchecked) {
        return;
    }
    const SavedLogins logins = context_.savedLogins.get_saved_logins();
    // Exact text: a saved name with a typed space after it is not that account.
    const std::string shown = ubox->currentText().toStdString();
    if (!logins.pairs.contains(shown)) {
        return;
    }
    QMessageBox box(QMessageBox::Question, "Saved Accounts",
                    QString::fromStdString(format(text("GUI_FORGET_SAVED_LOGIN"), {Value(shown)})),
                    QMessageBox::No | QMessageBox::Yes, nullptr);
    // The name comes from the player or from the saved-logins file: text, never markup.
    box.setTextFormat(Qt::PlainText);
    if (box.exec() == QMessageBox::Yes) {
        pbox->setText("");
        // The poll kept running under the question: forget what the box shows now.
        const std::string forgotten = ubox->currentText().toStdString();
        const SavedLoginsStore::Forgetting result = context_.savedLogins.forget_login(forgotten);
        loadSavedUsernames();
        if (!result.complete()) {
            // The cookie may still be kept: the player must not believe it is gone, and should
            // learn where it may be.
            const char* key = !result.credentialRemoved ? (!result.fileWritten ? "GUI_FORGET_FAILED_BOTH"
                                                                                : "GUI_FORGET_FAILED_STORE")
                                                        : "GUI_FORGET_FAILED_FILE";
            QMessageBox failed(QMessageBox::Warning, "Saved Accounts",
                               QString::fromStdString(format(text(key), {Value(forgotten)})), QMessageBox::Ok,
                               nullptr);
            failed.setTextFormat(Qt::PlainText);
            failed.exec();
        }
    } else {
        rememberMe->setChecked(true);
    }
}

}  // namespace bmr::gui
