// The login form: the user-name box follows the saved-logins store.

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <limits>

#include "gui/buttons/GoButton.h"
#include "gui/frame/DialogLook.h"
#include "gui/frame/LauncherPanel.h"
#include "gui/frame/StatusText.h"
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
    // Known before the text changes, so that the change shows the mask at once.
    filledCookie_ = cookie;
    filledFor_ = name;
    pbox->setText(cookie);
    pbox->setCursorPosition(0);
}

bool LauncherPanel::showsSavedLogin() const {
    return !filledCookie_.isEmpty() && pbox->text() == filledCookie_;
}

QString LauncherPanel::savedLoginStatus() const {
    return QString(SAVED_LOGIN_STATUS).arg(QString::fromStdString(filledFor_));
}

// A remembered login is no text to edit: the box shows a mask of fixed width over
// it, and the first key that would change it starts a typed password instead.
void LauncherPanel::passwordChanged() {
    const bool saved = showsSavedLogin();
    pbox->setEchoMode(saved ? QLineEdit::NoEcho : QLineEdit::Password);
    savedLoginMask->setVisible(saved);
    const bool showingSavedStatus = !shownStatus_.isEmpty() && shownStatus_ == savedStatusShown_;
    if (saved && (shownStatus_.isEmpty() || shownStatus_ == LOGIN_PROMPT || showingSavedStatus)) {
        SetStatusLabel(savedLoginStatus());
        savedStatusShown_ = shownStatus_;
    } else if (!saved && showingSavedStatus) {
        SetStatusLabel(workerStatus_ == LOGIN_PROMPT ? QString(LOGIN_PROMPT) : QString());
    }
}

bool LauncherPanel::keyPressedInForm(QObject* watched, QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (watched == rememberMe && enter) {
        // The check box is part of the form: Enter there submits it as in the fields,
        // which are disabled while a submission runs; the check box never is.
        if (goButton->enabled) {
            OnEnterPressed();
        }
        return true;
    }
    if (watched == pbox && showsSavedLogin()) {
        const bool edits = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete ||
                           event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut) ||
                           (!event->text().isEmpty() && event->text().at(0).isPrint());
        if (edits) {
            pbox->clear();  // the key itself then goes to the empty box
        }
    }
    return false;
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
    dressDialog(box, context_.settings);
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
            dressDialog(failed, context_.settings);
            failed.exec();
        }
    } else {
        rememberMe->setChecked(true);
    }
}

}  // namespace bmr::gui
