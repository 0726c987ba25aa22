// Every status the window can show, laid out with the window's own fonts in the
// status label: no taller than the label, no line wider than it (a word cut), and at
// the label's own size wherever that fits.

#include <QLabel>
#include <QProgressBar>
#include <QTextDocument>

#include "WindowFixture.h"
#include "gui/frame/StatusText.h"

namespace bmr::gui::test {
namespace {

class StatusFit : public WindowFixture {};

TEST_F(StatusFit, EveryStatusFitsItsArea) {
    build();
    struct Row {
        std::string text;
        bool ownSize;  // fits at the label's own size and line height
    };
    const auto catalogue = [this](const char* key, std::vector<Value> args = {}) {
        return format(localizer[key], args);
    };
    const std::string longName = "blimmer_player_2027_x";  // a long saved account name
    // Every catalogue text the worker sends as a status (the rest are dialog texts).
    const std::vector<Row> rows = {
        {catalogue("GUI_Authing"), true},
        {catalogue("GUI_Queue", {Value("120")}), true},
        {catalogue("GUI_PlayGameFarewell"), true},
        {catalogue("GUI_PlayAgain"), true},
        {catalogue("GUI_LoginAgain", {Value(longName)}), true},
        {catalogue("GUI_FetchingMirrors"), true},
        {catalogue("GUI_FetchingManifest"), true},
        {catalogue("GUI_CheckingForUpdates"), true},
        {catalogue("GUI_UpdateCheckFailed"), true},
        {catalogue("UnableToCheckForUpdates"), true},
        {catalogue("GUI_WaitingForOtherUpdate"), true},
        {"Updated 1234 / 5678 (12.3 MiB/s)", true},
        {LOGIN_PROMPT, true},
        {MISSING_USERNAME, true},
        {MISSING_PASSWORD, true},
        {QString(SAVED_LOGIN_STATUS).arg(QString::fromStdString(longName)).toStdString(), true},
        // A banner from the account host may be long: smaller lines, never cut.
        {"Your account is locked until the investigation of the incident on the harbour is complete. Please "
         "contact Blimmerton Support with the number of your ticket, 2027-0101-XY.",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        panel->SetStatusLabel(QString::fromStdString(row.text));
        EXPECT_TRUE(fitsLabel(*panel->label, panel->label->text()));
        EXPECT_EQ(
            panel->label->text() == wrapped(keepHyphenatedWordsWhole(QString::fromStdString(row.text).toHtmlEscaped())),
            row.ownSize);
    }
    // The label ends above the bar, the size line below it, both inside the sign-in card.
    EXPECT_LE(panel->label->geometry().bottom(), panel->progress->geometry().top());
    EXPECT_GT(panel->sizeLine->geometry().top(), panel->progress->geometry().bottom());
    EXPECT_LE(panel->sizeLine->geometry().bottom(), 238);  // the card's divider
}

TEST_F(StatusFit, TheSizeLineFitsAndFollowsTheBar) {
    build();
    panel->HandleInput(LauncherMessage::make(LAUNCHER_PROGRESS, std::int64_t{15}, "Updated 3 / 6 (0.9 MiB/s)",
                                             "12.4 of 80.0 MiB \u2014 about 1 min left"));
    EXPECT_TRUE(panel->sizeLine->isVisible());
    EXPECT_EQ(panel->sizeLine->text(), "12.4 of 80.0 MiB \u2014 about 1 min left");
    EXPECT_LE(panel->sizeLine->sizeHint().width(), panel->sizeLine->width());
    EXPECT_LE(panel->sizeLine->sizeHint().height(), panel->sizeLine->height());
    panel->HandleInput(LauncherMessage::make(LAUNCHER_PROGRESS, std::int64_t{-1}));
    EXPECT_FALSE(panel->sizeLine->isVisible());
}

}  // namespace
}  // namespace bmr::gui::test
