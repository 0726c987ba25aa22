/*
 * Puts a real launcher window into a test and replaces its surroundings: the website refuses
 * connections, saved logins live in a temporary directory, and opened links are collected in a
 * vector. A test calls build(), puts messages into `input`, and lets waitFor() run the event loop
 * in which the panel's poll picks them up. A modal dialog holds up that loop's caller, so its
 * answer has to be armed with whenDialogOpens() before the dialog appears.
 */
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <QtTest/QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gui/frame/LauncherFrame.h"
#include "gui/frame/LauncherPanel.h"
#include "common/Localizer.h"
#include "common/Settings.h"
#include "savedlogins/SavedLoginsStore.h"

namespace bmr::gui::test {

// Port 1 on the loopback: refused at once, so the news fetch fails fast and
// nothing leaves the machine.
inline constexpr const char* kUnreachableSite = "http://127.0.0.1:1";

// The version is set after make(), so the argument wins over whatever make() put there.
inline Settings testSettings(const std::string& version = "1.5.6", const std::string& website = kUnreachableSite) {
    Endpoints endpoints = Endpoints::compiledIn();
    endpoints.websiteUrl = website;
    Environment env;
    env.systemName = "linux";
    env.resourcesBase = BLIMMERTON_SOURCE_DIR;
    env.patcherBase = std::filesystem::temp_directory_path().string();
    Settings settings = Settings::make(endpoints, env);
    settings.Version = version;
    return settings;
}

// Answers the next modal dialog (the first one for which match holds) from
// inside its own event loop.
inline QTimer* whenDialogOpens(std::function<void(QWidget*)> answer,
                            std::function<bool(QWidget*)> match = [](QWidget*) { return true; }) {
    // A timer still fires inside the dialog's nested event loop, which is what lets the answer run
    // while the code that opened the dialog is blocked.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, answer = std::move(answer), match = std::move(match)] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal && match(modal)) {
            // Stopped before the answer runs: an answer may spin the event loop itself, and a live
            // timer would then answer the same dialog again. deleteLater() keeps the timer alive
            // until its own signal has finished.
            timer->stop();
            timer->deleteLater();
            answer(modal);
        }
    });
    timer->start();
    return timer;
}

inline void clickButton(QWidget* dialog, QMessageBox::StandardButton which) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    // A failed ASSERT leaves this helper and not the test that called it.
    ASSERT_NE(box, nullptr);
    box->button(which)->click();
}

// A window built against a temporary saved-logins file, its two queues and an
// observed browser.
class WindowFixture : public ::testing::Test {
public:  // table cases reach into the fixture through free functions
    void SetUp() override {
        // Process id and test name keep tests that run side by side apart; leftovers under the
        // same name are removed first.
        dir = std::filesystem::temp_directory_path() /
              ("bmr-gui-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        store = std::make_unique<SavedLoginsStore>((dir / ".users").string(), nullptr, console);
    }

    void TearDown() override {
        // The window goes before the directory and before the members it was built from.
        frame.reset();
        std::filesystem::remove_all(dir);
    }

    // May be called again within a test. The previous window is then destroyed, and pointers taken
    // from the old `panel` are no longer valid.
    LauncherFrame& build(Settings withSettings = testSettings()) {
        settings = std::make_unique<Settings>(std::move(withSettings));
        WindowContext context{*settings, localizer, *store, console,
                              [this](const std::string& url) { opened.push_back(url); }, logFile};
        frame = std::make_unique<LauncherFrame>("Blimmerton Launcher", input, output, context);
        panel = frame->panel;
        return *frame;
    }

    // Runs the event loop (and with it the poll) until pred holds.
    static bool waitFor(const std::function<bool()>& pred, int ms = 5000) { return QTest::qWaitFor(pred, ms); }

    // Does not wait: it empties the queue in order and returns what has arrived so far.
    std::vector<Reply> takeReplies() {
        std::vector<Reply> replies;
        while (auto r = output.tryTake()) {
            replies.push_back(std::move(*r));
        }
        return replies;
    }

    // Includes the markup around the text, so compare it with wrapped() and not with the bare
    // message.
    QString statusText() const { return panel->label->text(); }
    static QString wrapped(const QString& text) { return "<p style='line-height: 25px;'>" + text + "</p>"; }

    std::filesystem::path dir;
    std::ostringstream console;
    Localizer localizer{"https://status.blimmerton.example"};
    std::unique_ptr<SavedLoginsStore> store;
    std::unique_ptr<Settings> settings;
    // Both queues are named from the window's side: tests put into `input` and take from `output`.
    MessageQueue input;
    ReplyQueue output;
    std::vector<std::string> opened;
    std::string logFile;
    std::unique_ptr<LauncherFrame> frame;
    LauncherPanel* panel = nullptr;
};

}  // namespace bmr::gui::test
