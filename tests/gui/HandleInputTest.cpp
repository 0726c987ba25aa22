/*
 * Gives LauncherPanel::HandleInput one message at a time and checks what the player and the worker
 * would notice: the window, its controls, the dialogs, the replies and the opened addresses. Most
 * cases are rows of one table, run in a loop that builds a new window for each. A row's answer
 * runs while the dialog is open and records what it shows in variables of this file, because the
 * dialog is gone when the row's check runs. The answer must therefore be set up before the message
 * is handed over.
 */
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include "WindowFixture.h"
#include "gui/buttons/GoButton.h"

namespace bmr::gui::test {
namespace {

using HandleInput = WindowFixture;

// A row: answer plays the player inside the dialog, and check runs after HandleInput has returned.
struct Case {
    const char* name;
    LauncherMessage message;
    std::function<void(QWidget*)> answer;  // null: no dialog expected
    std::function<void(HandleInput&)> check;
};

// Written by the answers and read by the checks. The loop clears them before each row, so a dialog
// that never opened cannot pass with the texts of the row before.
QString dialogTitle;
QString dialogText;
// Whether the label that shows the dialog's text takes it as plain text: the texts come
// from the account host, the download host or the saved-logins file, and as rich text
// an <img> in one of them would be read from disk (or a network share) to be shown.
bool dialogTextPlain = false;

// Finds the label by the exact text it shows, since that label's format decides how the text is
// drawn. If no label matches, the flag stays false and the checks for plain text fail.
void recordTextFormat(QWidget* dialog, const QString& text) {
    dialogTextPlain = false;
    for (auto* label : dialog->findChildren<QLabel*>()) {
        if (label->text() == text) {
            dialogTextPlain = label->textFormat() == Qt::PlainText;
        }
    }
}

// Makes an answer that records the message box and then clicks the given button. The recording
// comes first because the click closes the box.
std::function<void(QWidget*)> press(QMessageBox::StandardButton which) {
    return [which](QWidget* dialog) {
        dialogTitle = dialog->windowTitle();
        dialogText = qobject_cast<QMessageBox*>(dialog)->text();
        recordTextFormat(dialog, dialogText);
        clickButton(dialog, which);
    };
}

std::function<void(QWidget*)> enterCode(const QString& code, bool accept) {
    return [code, accept](QWidget* dialog) {
        auto* input = qobject_cast<QInputDialog*>(dialog);
        // Another kind of dialog ends the answer here, before the null pointer is used.
        ASSERT_NE(input, nullptr);
        dialogTitle = input->windowTitle();
        dialogText = input->labelText();
        recordTextFormat(dialog, dialogText);
        // The code is entered even when the dialog is then cancelled, so the cancelled row also
        // shows that a typed "99" is not sent.
        input->setTextValue(code);
        accept ? input->accept() : input->reject();
    };
}

const char* const BANNER = "Wrong password.<img src=\"/dev/zero\">";

// The state a message may change, set away from the defaults so every change shows.
void prepare(LauncherPanel& panel) {
    panel.SetLoginControlsEditable(false);
    panel.SetStatusLabel("before");
    panel.pbox->setText("secret");
    // 7 is the value the rows with progress out of range expect to find unchanged.
    panel.progress->setValue(7);
    panel.progress->show();
}

// The state in which the player can log in again: fields and button enabled, bar hidden, and the
// "before" of prepare() cleared from the status. It has the signature of a check, so a row can
// name it directly.
void expectControlsEnabled(HandleInput& t) {
    EXPECT_TRUE(t.panel->ubox->isEnabled());
    EXPECT_TRUE(t.panel->pbox->isEnabled());
    EXPECT_TRUE(t.panel->goButton->enabled);
    EXPECT_FALSE(t.panel->progress->isVisible());
    EXPECT_EQ(t.statusText(), HandleInput::wrapped(""));
}

// Expects exactly what prepare() set, a visible window, no reply and no opened address: a message
// with an unknown code or no values must change nothing.
void expectUntouched(HandleInput& t) {
    EXPECT_FALSE(t.panel->ubox->isEnabled());
    EXPECT_FALSE(t.panel->goButton->enabled);
    EXPECT_EQ(t.statusText(), HandleInput::wrapped("before"));
    EXPECT_EQ(t.panel->pbox->text(), "secret");
    EXPECT_TRUE(t.panel->progress->isVisible());
    EXPECT_EQ(t.panel->progress->value(), 7);
    EXPECT_TRUE(t.frame->isVisible());
    EXPECT_TRUE(t.takeReplies().empty());
    EXPECT_TRUE(t.opened.empty());
}

TEST_F(HandleInput, ActsOnEveryTypeCode) {
    const Case cases[] = {
        {"error", LauncherMessage::make(LAUNCHER_ERROR, "ERR002: boom"), press(QMessageBox::Ok),
         [](HandleInput& t) {
             EXPECT_EQ(dialogTitle, "Yipes!");
             EXPECT_EQ(dialogText, "ERR002: boom");
             EXPECT_TRUE(dialogTextPlain);
             expectControlsEnabled(t);
             EXPECT_TRUE(t.frame->isVisible());
         }},
        {"fatal error", LauncherMessage::make(LAUNCHER_ERROR, "gone", true), press(QMessageBox::Ok),
         [](HandleInput& t) {
             // The true after the text closes the window, and the controls are enabled all the
             // same. The next row sends false there and expects the window to stay.
             EXPECT_FALSE(t.frame->isVisible());
             expectControlsEnabled(t);
         }},
        {"error with a false flag", LauncherMessage::make(LAUNCHER_ERROR, "x", false), press(QMessageBox::Ok),
         [](HandleInput& t) { EXPECT_TRUE(t.frame->isVisible()); }},
        {"update notice",
         LauncherMessage::make(LAUNCHER_VERSION_UPDATE, "2.0", "Faster.", "https://download.example/get"),
         press(QMessageBox::Ok),
         [](HandleInput& t) {
             EXPECT_EQ(dialogTitle, "Launcher Update!");
             EXPECT_TRUE(dialogText.contains("New Version 2.0:\nFaster.")) << dialogText.toStdString();
             EXPECT_TRUE(dialogTextPlain);
             // Pressing OK opens the address that came with the notice, and the window closes.
             EXPECT_EQ(t.opened, std::vector<std::string>{"https://download.example/get"});
             EXPECT_FALSE(t.frame->isVisible());
         }},
        {"update notice with an address that is not on the web",
         LauncherMessage::make(LAUNCHER_VERSION_UPDATE, "2.0", "Faster.", "file:///usr/bin/xterm"),
         press(QMessageBox::Ok),
         [](HandleInput& t) {
             // A file: address is not handed on to be opened, since it could start a local
             // program; the window closes as with a web address.
             EXPECT_TRUE(t.opened.empty());
             EXPECT_FALSE(t.frame->isVisible());
         }},
        {"error with the host's banner in markup", LauncherMessage::make(LAUNCHER_ERROR, BANNER),
         press(QMessageBox::Ok),
         [](HandleInput& t) {
             // The dialog's text must be the banner character for character, with the tag neither
             // removed nor interpreted.
             EXPECT_EQ(dialogText, BANNER);
             EXPECT_TRUE(dialogTextPlain);
             expectControlsEnabled(t);
         }},
        {"error whose text holds a link",
         LauncherMessage::make(LAUNCHER_ERROR, "Locked. <a href=\"https://account.example/help\">Help</a>"),
         press(QMessageBox::Ok),
         [](HandleInput& t) {
             // As plain text the link is just characters, so there is nothing to click.
             EXPECT_TRUE(dialogTextPlain);
             EXPECT_TRUE(t.opened.empty());
         }},
        {"two-step accepted", LauncherMessage::make(LAUNCHER_REQUEST_TFA, "Enter the code"), enterCode("123456", true),
         [](HandleInput& t) {
             EXPECT_EQ(dialogTitle, "Two-Step Login");
             EXPECT_EQ(dialogText, "Enter the code");
             EXPECT_TRUE(dialogTextPlain);
             EXPECT_EQ(t.takeReplies(), std::vector<Reply>{std::string("123456")});
             // The login goes on after the code is sent, so the fields stay disabled.
             EXPECT_FALSE(t.panel->ubox->isEnabled());
         }},
        {"two-step prompt in markup", LauncherMessage::make(LAUNCHER_REQUEST_TFA, BANNER), enterCode("1", true),
         [](HandleInput&) {
             EXPECT_EQ(dialogText, BANNER);
             EXPECT_TRUE(dialogTextPlain);
         }},
        {"two-step accepted empty", LauncherMessage::make(LAUNCHER_REQUEST_TFA, "p"), enterCode("", true),
         [](HandleInput& t) { EXPECT_EQ(t.takeReplies(), std::vector<Reply>{std::string()}); }},
        {"two-step cancelled", LauncherMessage::make(LAUNCHER_REQUEST_TFA, "p"), enterCode("99", false),
         [](HandleInput& t) {
             // A cancel also sends a reply, but an empty monostate, so the receiver can tell it
             // from the empty string of a blank code accepted in the row before.
             EXPECT_EQ(t.takeReplies(), std::vector<Reply>{std::monostate{}});
             expectControlsEnabled(t);
         }},
        {"status", LauncherMessage::make(LAUNCHER_STATUS, "Checking now"), nullptr,
         [](HandleInput& t) { EXPECT_EQ(t.statusText(), HandleInput::wrapped("Checking now")); }},
        // A status may name the account ("new credentials for %s"), typed or from the file.
        {"status with markup", LauncherMessage::make(LAUNCHER_STATUS, "for <img src=\"/dev/zero\"> & co"), nullptr,
         [](HandleInput& t) {
             // The status label holds markup of its own, so the message must be escaped before it
             // is wrapped: < becomes &lt;, the quotes &quot; and the lone & becomes &amp;.
             EXPECT_EQ(t.statusText(), HandleInput::wrapped("for &lt;img src=&quot;/dev/zero&quot;&gt; &amp; co"));
         }},
        {"progress -1", LauncherMessage::make(LAUNCHER_PROGRESS, std::int64_t{-1}), nullptr,
         [](HandleInput& t) {
             // -1 is the value that hides the bar; the status text stays, as the message carries
             // none.
             EXPECT_FALSE(t.panel->progress->isVisible());
             EXPECT_EQ(t.statusText(), HandleInput::wrapped("before"));
         }},
        {"progress 42", LauncherMessage::make(LAUNCHER_PROGRESS, std::int64_t{42}), nullptr,
         [](HandleInput& t) {
             EXPECT_TRUE(t.panel->progress->isVisible());
             EXPECT_EQ(t.panel->progress->value(), 42);
             EXPECT_EQ(t.statusText(), HandleInput::wrapped("before"));
         }},
        {"progress 42 with text", LauncherMessage::make(LAUNCHER_PROGRESS, std::int64_t{42}, "Patching"), nullptr,
         [](HandleInput& t) {
             // An optional third value replaces the status text along with the new progress.
             EXPECT_EQ(t.panel->progress->value(), 42);
             EXPECT_EQ(t.statusText(), HandleInput::wrapped("Patching"));
         }},
        {"progress past 100", LauncherMessage::make(LAUNCHER_PROGRESS, std::int64_t{150}), nullptr,
         [](HandleInput& t) {
             EXPECT_TRUE(t.panel->progress->isVisible());
             // 150 lies beyond the bar's maximum, and QProgressBar ignores such values. The next
             // row's 4294967338 is 2^32 + 42: cut to 32 bits it would be a valid 42, so finding 7
             // shows that it was not simply cut.
             EXPECT_EQ(t.panel->progress->value(), 7);
         }},
        {"progress past int", LauncherMessage::make(LAUNCHER_PROGRESS, std::int64_t{4294967338}), nullptr,
         [](HandleInput& t) { EXPECT_EQ(t.panel->progress->value(), 7); }},
        {"retry yes", LauncherMessage::make(LAUNCHER_PLAY_RETRY, std::int64_t{3}), press(QMessageBox::Yes),
         [](HandleInput& t) {
             EXPECT_EQ(dialogTitle, "Gadzooks!");
             EXPECT_TRUE(dialogText.contains("3")) << dialogText.toStdString();
             // The placeholder must be filled with the error code, not shown to the player.
             EXPECT_FALSE(dialogText.contains("%d"));
             EXPECT_EQ(t.takeReplies(), std::vector<Reply>{true});
             EXPECT_TRUE(t.frame->isVisible());
             EXPECT_EQ(t.statusText(), HandleInput::wrapped("")) << "no farewell beside a crash";
         }},
        {"retry by Enter", LauncherMessage::make(LAUNCHER_PLAY_RETRY, std::int64_t{3}),
         [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Return); },
         [](HandleInput& t) { EXPECT_EQ(t.takeReplies(), std::vector<Reply>{true}); }},
        {"retry no", LauncherMessage::make(LAUNCHER_PLAY_RETRY, std::int64_t{3}), press(QMessageBox::No),
         [](HandleInput& t) {
             // Declining sends no reply at all, unlike a cancelled two-step prompt, and closes the
             // window.
             EXPECT_TRUE(t.takeReplies().empty());
             EXPECT_FALSE(t.frame->isVisible());
         }},
        {"enable controls", LauncherMessage(LAUNCHER_ENABLE_CONTROLS), nullptr, expectControlsEnabled},
        {"clear password, bare", LauncherMessage(LAUNCHER_CLEAR_PASSWORD), nullptr,
         [](HandleInput& t) { EXPECT_EQ(t.panel->pbox->text(), ""); }},
        {"clear password, sequence", LauncherMessage::make(LAUNCHER_CLEAR_PASSWORD), nullptr,
         [](HandleInput& t) { EXPECT_EQ(t.panel->pbox->text(), ""); }},
        {"save user", LauncherMessage::make(LAUNCHER_SAVE_USER, "bob", "cookie-b"), nullptr,
         [](HandleInput& t) {
             // The saved cookie takes the place of the password in its field, replacing the
             // "secret" of prepare().
             EXPECT_EQ(t.panel->ubox->currentText(), "bob");
             EXPECT_EQ(t.panel->pbox->text(), "cookie-b");
         }},
        {"hide", LauncherMessage(LAUNCHER_HIDE), nullptr, [](HandleInput& t) { EXPECT_FALSE(t.frame->isVisible()); }},
        {"exit", LauncherMessage(LAUNCHER_EXIT), nullptr, [](HandleInput& t) { EXPECT_FALSE(t.frame->isVisible()); }},
        {"unknown code 42", LauncherMessage::make(std::int64_t{42}, "x"), nullptr, expectUntouched},
        {"empty sequence", LauncherMessage(std::vector<Value>{}), nullptr, expectUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build();
        prepare(*panel);
        // The fixture lives through all the rows, so addresses and replies left by building the
        // window or by the row before are thrown away here.
        opened.clear();
        takeReplies();
        dialogTitle.clear();
        dialogText.clear();
        dialogTextPlain = false;
        if (c.answer) {
            // Has to come before HandleInput, which does not return until the dialog is closed;
            // set up later, the answer would never run.
            whenDialogOpens(c.answer);
        }
        panel->HandleInput(c.message);
        c.check(*this);
        // Destroys this row's window so that the next build() starts without it.
        frame.reset();
    }
}

TEST_F(HandleInput, CrashQuestionNamesTheLogFile) {
    // Set before build(), so the window is made with the log file already known.
    logFile = "/home/jo/.local/state/blimmerton/launcher-20270101-120000.log";
    build();
    QString shown;
    // shown is captured by reference, which works because the answer runs during HandleInput,
    // while this function's locals still exist.
    whenDialogOpens([&shown](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        shown = box->text();
        box->button(QMessageBox::Yes)->click();
    });
    panel->HandleInput(LauncherMessage::make(LAUNCHER_PLAY_RETRY, std::int64_t{3}));
    // Compares the whole text, which fixes the code in place of %d and the log file's path after a
    // blank line.
    EXPECT_EQ(shown.toStdString(),
              "Looks like Blimmerton crashed (error code 3). Make sure to check your log file and report it for "
              "fixing! Would you like to try logging in again?\n\nLog file: " + logFile);
}

// Sends both messages to the same window, as SHOW on a window that was never hidden would prove
// nothing.
TEST_F(HandleInput, ShowBringsTheHiddenWindowBack) {
    build();
    panel->HandleInput(LauncherMessage(LAUNCHER_HIDE));
    panel->HandleInput(LauncherMessage(LAUNCHER_SHOW));
    EXPECT_TRUE(frame->isVisible());
}

}  // namespace
}  // namespace bmr::gui::test
