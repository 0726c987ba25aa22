// The panel's side of the window-worker channel: one launcher message per tick.

#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <charconv>
#include <limits>
#include <stdexcept>

#include "gui/buttons/GoButton.h"
#include "gui/frame/DisabledLook.h"
#include "gui/frame/LauncherFrame.h"
#include "gui/frame/DialogLook.h"
#include "gui/frame/LauncherPanel.h"
#include "gui/frame/StatusText.h"
#include "gui/frame/WebLinks.h"

namespace bmr::gui {
namespace {

QString qtext(const std::string& s) {
    return QString::fromStdString(s);
}

QString payloadText(const LauncherMessage& message, std::size_t i) {
    return qtext(toDisplayText(message.payload(i)));
}

// The worker sends integers, but an exit code or a percentage written as text
// is still understood; anything else is a fault of the sender.
std::int64_t toInteger(const Value& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        return *i;
    }
    if (const auto* b = std::get_if<bool>(&value)) {
        return *b ? 1 : 0;
    }
    if (const auto* s = std::get_if<std::string>(&value)) {
        std::int64_t result = 0;
        const char* end = s->data() + s->size();
        const auto [ptr, ec] = std::from_chars(s->data(), end, result);
        if (ec == std::errc() && ptr == end && !s->empty()) {
            return result;
        }
    }
    throw std::invalid_argument("not an integer: " + toDisplayText(value));
}

bool flagSet(const LauncherMessage& message, std::size_t i) {
    if (message.payloadSize() <= i) {
        return false;
    }
    const auto* flag = std::get_if<bool>(&message.payload(i));
    return flag && *flag;
}

}  // namespace

void LauncherPanel::PollInput() {
    if (input == nullptr) {
        return;
    }
    if (auto message = input->tryTake()) {
        // Handled just after this timeout returns: Qt never fires a timer again
        // while its previous timeout is still running, so a dialog opened
        // straight from here would stop the poll for as long as it stays open.
        QMetaObject::invokeMethod(
            this, [this, taken = std::move(*message)] { HandleInput(taken); }, Qt::QueuedConnection);
    }
}

void LauncherPanel::HandleInput(const LauncherMessage& message) {
    const std::optional<std::int64_t> type = message.typeCode();
    if (!type) {
        return;
    }
    switch (*type) {
        case LAUNCHER_ERROR:
            showError(message);
            break;
        case LAUNCHER_VERSION_UPDATE:
            showUpdateNotice(message);
            break;
        case LAUNCHER_REQUEST_TFA:
            askTwoStepCode(message);
            break;
        case LAUNCHER_STATUS:
            showWorkerStatus(payloadText(message, 0));
            break;
        case LAUNCHER_PROGRESS:
            showProgress(message);
            break;
        case LAUNCHER_PLAY_RETRY:
            askRetry(message);
            break;
        case LAUNCHER_ENABLE_CONTROLS:
            SetLoginControlsEditable(true);
            break;
        case LAUNCHER_CLEAR_PASSWORD:
            pbox->setText("");
            break;
        case LAUNCHER_SAVE_USER:
            saveUser(message);
            break;
        case LAUNCHER_HIDE:
            frame->hide();
            break;
        case LAUNCHER_SHOW:
            frame->show();
            break;
        case LAUNCHER_EXIT:
            // The worker sends the exit right behind the update notice; the notice
            // closes the window itself once the player has read it.
            if (!updateNoticeOpen) {
                closeWindow();
            }
            break;
        default:
            break;
    }
}

// Every dialog below runs its own event loop, in which the poll keeps handling
// messages; the window may even be closed before exec() returns, and the
// remaining steps still run.
//
// Each shows its text as plain text: the texts come from the account host, the download
// host or the game, and as rich text an <img> in one of them is read (from /dev/zero, a
// FIFO, a network share) to be shown.

void LauncherPanel::showError(const LauncherMessage& message) {
    const QString errorText = payloadText(message, 0);
    const bool fatal = flagSet(message, 1);
    QMessageBox box(QMessageBox::Critical, qtext(text("GUI_Error")), errorText, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    dressDialog(box, context_.settings);
    const std::uint64_t statusesBefore = workerStatuses_;
    box.exec();
    if (fatal) {
        closeWindow();
    }
    SetLoginControlsEditable(true);
    // The worker asks for the next sign-in while the box is still open; closing the
    // box must not leave the player in front of a blank status instead.
    if (workerStatuses_ != statusesBefore) {
        SetStatusLabel(idleStatus(workerStatus_));
    }
}

void LauncherPanel::showUpdateNotice(const LauncherMessage& message) {
    const std::string notice =
        format(text("LauncherUpdateAvailabile"), {message.payload(0), message.payload(1)});
    const std::string downloadUrl = toDisplayText(message.payload(2));
    QMessageBox box(QMessageBox::Critical, qtext(text("LauncherUpdateHeader")), qtext(notice), QMessageBox::Ok,
                    this);
    box.setTextFormat(Qt::PlainText);
    dressDialog(box, context_.settings);
    updateNoticeOpen = true;
    box.exec();
    updateNoticeOpen = false;
    openWebLink(context_.openUrl, qtext(downloadUrl));
    closeWindow();
}

void LauncherPanel::askTwoStepCode(const LauncherMessage& message) {
    QInputDialog dialog(this);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(payloadText(message, 0));
    // The dialog offers no text format of its own; its one label is the prompt's.
    for (auto* prompt : dialog.findChildren<QLabel*>()) {
        prompt->setTextFormat(Qt::PlainText);
    }
    dialog.setWindowTitle(qtext(text("GUI_TFA")));
    dialog.setWhatsThis(qtext(text("GUI_TFAWhatsThis")));
    dialog.resize(360, 130);
    dressDialog(dialog, context_.settings);
    if (dialog.exec() == QDialog::Accepted) {
        output->put(dialog.textValue().toStdString());
    } else {
        output->put(std::monostate{});
        SetLoginControlsEditable(true);
    }
}

void LauncherPanel::showProgress(const LauncherMessage& message) {
    const std::int64_t p = toInteger(message.payload(0));
    if (p == -1) {
        progress->hide();
        sizeLine->hide();
        return;
    }
    progress->show();
    if (message.payloadSize() > 2 && std::holds_alternative<std::string>(message.payload(2))) {
        sizeLine->setText(payloadText(message, 2));
        sizeLine->setVisible(!sizeLine->text().isEmpty());
    }
    // The bar ignores values outside its range; one beyond int must not wrap into it.
    if (p >= std::numeric_limits<int>::min() && p <= std::numeric_limits<int>::max()) {
        progress->setValue(static_cast<int>(p));
    }
    if (message.payloadSize() > 1 && !std::holds_alternative<std::monostate>(message.payload(1))) {
        showWorkerStatus(payloadText(message, 1));
    }
}

void LauncherPanel::askRetry(const LauncherMessage& message) {
    const std::int64_t exitCode = toInteger(message.payload(0));
    // The farewell shown when the game started is no longer true once it crashed.
    SetStatusLabel("");
    std::string question = format(text("GUI_CrashedQuestion"), {Value(exitCode)});
    if (!context_.logFile.empty()) {
        // The question tells the player to check the log; a GUI program's player cannot guess where it is.
        question += "\n\nLog file: " + context_.logFile;
    }
    QMessageBox box(QMessageBox::Question, qtext(text("GUI_CrashedTitle")), qtext(question),
                    QMessageBox::No | QMessageBox::Yes, this);
    box.setTextFormat(Qt::PlainText);
    dressDialog(box, context_.settings);
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() == QMessageBox::Yes) {
        output->put(true);
    } else {
        closeWindow();
    }
}

void LauncherPanel::saveUser(const LauncherMessage& message) {
    const QString username = payloadText(message, 0);
    const QString cookie = payloadText(message, 1);
    loadSavedUsernames();
    ubox->setEditText(username);
    fillSavedCookie(username.trimmed().toStdString(), cookie);
}

void LauncherPanel::SetLoginControlsEditable(bool areEditable) {
    // Disabling the focused field would hand the focus, and the focus ring, on to the
    // check box: while the form is busy, nothing in it has the focus.
    const bool formHadFocus = isAncestorOf(QApplication::focusWidget());
    if (!areEditable && formHadFocus) {
        setFocus(Qt::OtherFocusReason);
    }
    ubox->setEnabled(areEditable);
    pbox->setEnabled(areEditable);
    goButton->enabled = areEditable;
    for (QWidget* control : {static_cast<QWidget*>(ubox), static_cast<QWidget*>(pbox),
                             static_cast<QWidget*>(goButton)}) {
        showAsEditable(control, areEditable);
    }
    if (areEditable) {
        if (QApplication::focusWidget() == this) {
            (ubox->currentText().trimmed().isEmpty() ? static_cast<QWidget*>(ubox) : pbox)->setFocus(Qt::OtherFocusReason);
        }
        progress->hide();
        sizeLine->hide();
        SetStatusLabel("");
    }
}

void LauncherPanel::SetStatusLabel(const QString& statusText) {
    // Rich text for the line height only: a status may name the account, as typed or
    // as read from the saved-logins file, so its own text is escaped.
    shownStatus_ = statusText;
    label->ensurePolished();  // the face of the style sheet, which the fitting measures with
    label->setText(fittedStatusHtml(*label, keepHyphenatedWordsWhole(statusText.toHtmlEscaped())));
}

void LauncherPanel::showWorkerStatus(const QString& statusText) {
    workerStatus_ = statusText;
    ++workerStatuses_;
    SetStatusLabel(idleStatus(statusText));
}

// With a remembered login in the form, the prompt to type a password is not what
// the player has to do: the saved login goes out as it is.
QString LauncherPanel::idleStatus(const QString& workerStatus) const {
    return workerStatus == LOGIN_PROMPT && showsSavedLogin() ? savedLoginStatus() : workerStatus;
}

}  // namespace bmr::gui
