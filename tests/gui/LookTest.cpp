/*
 * Checks how the window looks by grabbing controls and dialogs as images and by laying out the
 * status text again to see where its lines break. The login controls are compared with their own
 * earlier picture, so no stored reference is needed. The status tests pass a text to
 * SetStatusLabel and let statusLines work on what the label then holds, which brings in its font,
 * width and height. The dialog test sends messages to the panel and compares the pictures shown
 * with the resource files.
 */
#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "WindowFixture.h"
#include "gui/buttons/GoButton.h"
#include "gui/frame/StatusText.h"

namespace bmr::gui::test {
namespace {

using Look = WindowFixture;

// control has to be a direct child of panel: geometry() counts from the parent, and grab() expects
// panel coordinates.
QImage shot(LauncherPanel& panel, QWidget* control) {
    // Through the panel, as the screen shows it: an effect on the control is drawn
    // by its parent.
    return panel.grab(control->geometry()).toImage();
}

TEST_F(Look, LoginControlsLookDifferentWhileTheLauncherWorksOnASubmission) {
    build();
    panel->ubox->setEditText("player");
    panel->pbox->setText("secret");
    QWidget* controls[] = {panel->ubox, panel->pbox, panel->goButton};
    std::vector<QImage> editable;
    // The pictures are kept in the order of controls, so index i means the same control in both
    // loops below.
    for (QWidget* c : controls) {
        editable.push_back(shot(*panel, c));
    }
    panel->SetLoginControlsEditable(false);
    for (std::size_t i = 0; i < std::size(controls); ++i) {
        SCOPED_TRACE(controls[i]->metaObject()->className());
        EXPECT_NE(shot(*panel, controls[i]), editable[i]) << "a taken click must show";
    }
    panel->SetLoginControlsEditable(true);
    // Unlocking must undo everything the lock changed, down to the last pixel.
    for (std::size_t i = 0; i < std::size(controls); ++i) {
        SCOPED_TRACE(controls[i]->metaObject()->className());
        EXPECT_EQ(shot(*panel, controls[i]), editable[i]);
    }
}

// The lines of the status label's text as the label lays them out.
QStringList statusLines(const QLabel& label) {
    // Font, width and markup are taken from the label; if one of them differed, the breaks found
    // here would not be those on screen.
    QTextDocument doc;
    doc.setDefaultFont(label.font());
    // The document's default margin would narrow the lines and move the breaks.
    doc.setDocumentMargin(0);
    doc.setHtml(label.text());
    doc.setTextWidth(label.width());
    (void)doc.size();  // lays the text out
    QStringList lines;
    for (QTextBlock block = doc.begin(); block != doc.end(); block = block.next()) {
        // A block is a paragraph, and its layout holds one QTextLine for each line it was wrapped
        // into.
        for (int i = 0; i < block.layout()->lineCount(); ++i) {
            const QTextLine line = block.layout()->lineAt(i);
            // The space at a break stays with the line, so it is trimmed off; otherwise a test
            // looking at the last character would see the space.
            lines << block.text().mid(line.textStart(), line.textLength()).trimmed();
        }
    }
    return lines;
}

TEST_F(Look, TheStatusColumnKeepsHyphenatedWordsWhole) {
    build();
    EXPECT_EQ(panel->label->font().family(), "Arial") << "the face the window's style sheet names";
    // Every wait the queue can announce: the line breaks move with the number.
    for (const std::int64_t eta : {3, 12, 120, 86400}) {
        const std::string status = format(localizer["GUI_Queue"], {Value(eta)});
        SCOPED_TRACE(status);
        panel->SetStatusLabel(QString::fromStdString(status));
        const QStringList lines = statusLines(*panel->label);
        // A text on a single line would pass the hyphen check without testing any break.
        ASSERT_GT(lines.size(), 1) << "the text is meant to wrap here";
        for (const QString& line : lines) {
            EXPECT_FALSE(line.endsWith('-')) << lines.join(" / ").toStdString();
        }
    }
}

// The worker's longest statuses, with the default status address, are read whole: the
// label shows lines of 25 pixels and cuts whatever does not fit its height.
TEST_F(Look, TheWorkersStatusesFitTheStatusLabel) {
    build();
    const std::string statuses[] = {
        localizer["GUI_UpdateCheckFailed"],
        localizer["GUI_CheckingForUpdates"],
        localizer["GUI_WaitingForOtherUpdate"],
        localizer["GUI_PlayAgain"],
        format(localizer["GUI_Queue"], {Value(std::int64_t{86400})}),
        format(localizer["GUI_LoginAgain"], {Value(std::string("blimmerfan"))}),
    };
    for (const std::string& status : statuses) {
        SCOPED_TRACE(status);
        panel->SetStatusLabel(QString::fromStdString(status));
        // Three lines, for example, need a label at least 75 pixels high.
        EXPECT_LE(statusLines(*panel->label).size() * 25, panel->label->height());
    }
}

// U+2060 is the word joiner, which forbids a line break where it stands. It goes after a hyphen
// with a letter on both sides, so "re-log-in" gets two. Hyphens beside a space, a digit, another
// hyphen or the end of the text are left alone, and so is the address inside the tag, which would
// otherwise lead elsewhere.
TEST(StatusText, JoinsOnlyHyphensBetweenLettersOutsideTags) {
    const QString wj(QChar(0x2060));
    const struct {
        QString html;
        QString expected;
    } cases[] = {
        {"in-game", "in-" + wj + "game"},
        {"a re-log-in", "a re-" + wj + "log-" + wj + "in"},
        {"<a href='https://status-page.example'>status-page</a>",
         "<a href='https://status-page.example'>status-" + wj + "page</a>"},
        {"3 - 4, 3-4, -x, x-, x--y", "3 - 4, 3-4, -x, x-, x--y"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keepHyphenatedWordsWhole(c.html), c.expected) << c.html.toStdString();
    }
}

}  // namespace
}  // namespace bmr::gui::test

namespace bmr::gui::test {
namespace {

// Each dialog the window opens carries the launcher's own pictures: its icon and a mark
// on each button. The pictures land in gui-dialogs/ beside the test for a look.
TEST_F(Look, DialogsWearTheLaunchersOwnPictures) {
    build();
    const QString shots = QDir::currentPath() + "/gui-dialogs";
    QDir().mkpath(shots);
    const auto resource = [this](const char* name) {
        return QPixmap(QString::fromStdString(resource_path(*settings, std::string("resources/dialogs/") + name)))
            .toImage();
    };
    struct Case {
        const char* name;
        LauncherMessage message;
        const char* icon;  // nullptr: a dialog without one
        // How many buttons must show yes.png or no.png.
        int marks;
    };
    const std::vector<Case> cases = {
        {"error", LauncherMessage::make(LAUNCHER_ERROR, "Session expired."), "critical.png", 1},
        {"retry", LauncherMessage::make(LAUNCHER_PLAY_RETRY, std::int64_t{3}), "question.png", 2},
        {"two-step", LauncherMessage::make(LAUNCHER_REQUEST_TFA, "Code from your app"), nullptr, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool looked = false;
        // Runs while HandleInput is still inside the dialog. looked is checked afterwards, because
        // a message that opened nothing would otherwise pass.
        whenDialogOpens([&](QWidget* dialog) {
            looked = true;
            if (c.icon != nullptr) {
                // The object name QMessageBox gives its own icon label, so the picture on display
                // is checked.
                auto* label = dialog->findChild<QLabel*>("qt_msgboxex_icon_label");
                ASSERT_NE(label, nullptr);
                EXPECT_EQ(label->pixmap(Qt::ReturnByValue).toImage(), resource(c.icon));
            }
            int marks = 0;
            for (auto* button : dialog->findChildren<QAbstractButton*>()) {
                const QImage shown = button->icon().pixmap(16, 16).toImage();
                // Images of different sizes are never equal, so a mark counts just when it matches
                // the file at 16 by 16.
                marks += shown == resource("yes.png") || shown == resource("no.png") ? 1 : 0;
            }
            EXPECT_EQ(marks, c.marks);
            dialog->grab().save(shots + "/" + c.name + ".png");
            // Closes the dialog, which lets HandleInput return.
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        panel->HandleInput(c.message);
        EXPECT_TRUE(looked);
        // Handling a message can leave the window hidden, and the next case needs a visible one.
        if (!frame->isVisible()) {
            build();
        }
    }
}

}  // namespace
}  // namespace bmr::gui::test
