#include <QLineEdit>
#include <fstream>

#include "WindowFixture.h"
#include "gui/buttons/GoButton.h"

namespace bmr::gui::test {
namespace {

using Poll = WindowFixture;

TEST_F(Poll, MessagesWaitingBeforeTheLoopRunsAreHandledInOrderOnePerTick) {
    input.put(LauncherMessage::make(LAUNCHER_STATUS, "one"));
    input.put(LauncherMessage::make(LAUNCHER_STATUS, "two"));
    build();
    EXPECT_TRUE(panel->label->text().isEmpty()) << "nothing is handled before the loop runs";
    ASSERT_TRUE(waitFor([&] { return statusText() == wrapped("one"); }));
    EXPECT_EQ(input.size(), 1u);
    ASSERT_TRUE(waitFor([&] { return statusText() == wrapped("two"); }));
}

// The poll keeps running inside a dialog's own loop: a second error opens above
// the first, and the first handler finishes only after its own dialog closed.
TEST_F(Poll, ErrorsArrivingDuringADialogStackAndUnwindInOrder) {
    build();
    panel->SetLoginControlsEditable(false);
    input.put(LauncherMessage::make(LAUNCHER_ERROR, "first"));
    input.put(LauncherMessage(LAUNCHER_CLEAR_PASSWORD));
    input.put(LauncherMessage::make(LAUNCHER_STATUS, "Please enter your username and password."));
    input.put(LauncherMessage::make(LAUNCHER_ERROR, "second"));
    panel->pbox->setText("typed");
    std::vector<QString> seen;
    std::vector<QString> statusBeneath;
    std::function<void(QWidget*)> answer = [&](QWidget* dialog) {
        const QString text = qobject_cast<QMessageBox*>(dialog)->text();
        seen.push_back(text);
        if (text == "first") {
            // Leave the first open until the second stands above it.
            whenDialogOpens(
                [&](QWidget* second) {
                    seen.push_back(qobject_cast<QMessageBox*>(second)->text());
                    statusBeneath.push_back(statusText());
                    EXPECT_EQ(panel->pbox->text(), "");
                    clickButton(second, QMessageBox::Ok);
                    whenDialogOpens([&](QWidget* first) { clickButton(first, QMessageBox::Ok); });
                },
                [dialog](QWidget* modal) { return modal != dialog; });
        }
    };
    whenDialogOpens(answer);
    ASSERT_TRUE(waitFor([&] { return input.size() == 0 && QApplication::activeModalWidget() == nullptr &&
                                     seen.size() == 2 && panel->goButton->enabled; }));
    EXPECT_EQ(seen, (std::vector<QString>{"first", "second"}));
    EXPECT_EQ(statusBeneath, std::vector<QString>{wrapped("Please enter your username and password.")});
    EXPECT_EQ(statusText(), wrapped("Please enter your username and password."))
        << "the worker's question, sent while the dialog was open, outlives it";
    EXPECT_TRUE(frame->isVisible());
}

// The worker sends the exit right behind the notice; the player still gets to read
// it: the notice, then the browser, then the window closes.
TEST_F(Poll, AnExitBehindTheUpdateNoticeWaitsUntilThePlayerHasReadIt) {
    build();
    input.put(LauncherMessage::make(LAUNCHER_VERSION_UPDATE, "2.0", "notes", "https://download.example/new"));
    input.put(LauncherMessage(LAUNCHER_EXIT));
    input.put(LauncherMessage::make(LAUNCHER_STATUS, "after the exit"));
    bool openWhileWaiting = false;
    bool visibleWhileWaiting = false;
    whenDialogOpens([&](QWidget* notice) {
        // Every message, the exit included, has been handled beneath the notice.
        EXPECT_TRUE(waitFor([&] { return statusText() == wrapped("after the exit"); }));
        openWhileWaiting = notice->isVisible();
        visibleWhileWaiting = frame->isVisible();
        EXPECT_TRUE(opened.empty()) << "nothing is opened before the player has read the notice";
        clickButton(notice, QMessageBox::Ok);
    });
    ASSERT_TRUE(waitFor([&] { return !frame->isVisible(); }));
    EXPECT_TRUE(openWhileWaiting);
    EXPECT_TRUE(visibleWhileWaiting);
    EXPECT_EQ(opened, std::vector<std::string>{"https://download.example/new"});
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A failure escaping a handler on the window thread: crash report at once, a
// fatal error after the messages already waiting, and the window closes after OK.
TEST_F(Poll, AFailureInAHandlerBecomesACrashReportAndAFatalError) {
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    build();
    input.put(LauncherMessage::make(LAUNCHER_PLAY_RETRY, "not a number"));
    input.put(LauncherMessage::make(LAUNCHER_STATUS, "still waiting"));
    QString fatalText;
    QString statusWhenShown;
    whenDialogOpens([&](QWidget* dialog) {
        fatalText = qobject_cast<QMessageBox*>(dialog)->text();
        statusWhenShown = statusText();
        clickButton(dialog, QMessageBox::Ok);
    });
    const bool closed = waitFor([&] { return !frame->isVisible(); });
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(closed);
    EXPECT_EQ(fatalText.toStdString(), localizer["ERR_UnknownTraceback"]);
    EXPECT_EQ(statusWhenShown, wrapped("still waiting"));
    std::ifstream report(dir / "crash.txt");
    std::string first;
    ASSERT_TRUE(std::getline(report, first));
    EXPECT_EQ(first, "std::invalid_argument: not an integer: not a number");
}

TEST_F(Poll, AnUnwritableCrashReportLeavesTheWindowRunning) {
    const auto cwd = std::filesystem::current_path();
    std::filesystem::create_directories(dir / "crash.txt");  // a directory cannot be opened as the report
    std::filesystem::current_path(dir);
    build();
    input.put(LauncherMessage::make(LAUNCHER_PLAY_RETRY, "x"));
    input.put(LauncherMessage::make(LAUNCHER_STATUS, "after"));
    const bool handled = waitFor([&] { return statusText() == wrapped("after"); });
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(handled);
    EXPECT_EQ(input.size(), 0u) << "no fatal error is queued";
    EXPECT_TRUE(frame->isVisible());
}

}  // namespace
}  // namespace bmr::gui::test
