/*
 * Builds the launcher window through the fixture and checks its state before a player has touched
 * it. Most tests read properties of the finished widgets: geometry, style sheets, texts, the poll
 * timer. The last one renders the progress bar and judges its contrast from the pixels. Each test
 * calls build() first, because `frame` and `panel` are null until then.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <algorithm>
#include <cstdlib>
#include <map>

#include "WindowFixture.h"
#include "gui/buttons/GoButton.h"
#include "gui/buttons/MButton.h"
#include "gui/buttons/XButton.h"
#include "gui/frame/NewsView.h"
#include "gui/frame/StyleSheets.h"

namespace bmr::gui::test {
namespace {

using Construction = WindowFixture;

// Nothing here runs the event loop after build(), so what is checked must already be settled when
// the window's constructor returns.
TEST_F(Construction, PlacesEveryControlAndStartsQuiet) {
    LauncherFrame& f = build();
    EXPECT_EQ(f.size(), QSize(900, 680));
    EXPECT_TRUE(f.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(f.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(f.windowTitle(), "Blimmerton Launcher");
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(panel->parentWidget(), &f);
    // The panel covers the whole frame from its origin, so panel coordinates in the tables below
    // are also window coordinates.
    EXPECT_EQ(panel->geometry(), QRect(0, 0, 900, 680));
    EXPECT_FALSE(panel->pixmap(Qt::ReturnByValue).isNull()) << "Background.png not found";

    struct Expected {
        const char* name;
        QWidget* widget;
        QRect geometry;
    };
    const Expected fixed[] = {
        {"newsTitle", panel->newsTitle, {180, 140, 100, 100}}, {"news", panel->news, {55, 205, 285, 145}},
        {"label", panel->label, {515, 125, 315, 75}},         {"progress", panel->progress, {548, 200, 175, 15}},
        {"ubox", panel->ubox, {515, 323, 214, 29}},           {"pbox", panel->pbox, {515, 364, 214, 29}},
        {"versionLabel", panel->versionLabel, {100, 130, 187, 23}}, {"sizeLine", panel->sizeLine, {515, 219, 315, 16}},
    };
    // The name goes into the trace because a failed geometry comparison by itself would not say
    // which widget moved.
    for (const auto& e : fixed) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.widget->geometry(), e.geometry);
        EXPECT_EQ(e.widget->parentWidget(), panel);
    }
    // Position alone is pinned here; the check box takes part in no size check.
    EXPECT_EQ(panel->rememberMe->pos(), QPoint(515, 400));

    // Buttons have no fixed size in this table: they must be as large as their normal picture, so
    // a new picture changes the size without touching the test.
    const std::pair<ImageButton*, QPoint> buttons[] = {
        {panel->xButton, {740, 49}}, {panel->mButton, {685, 49}}, {panel->goButton, {747, 345}}};
    for (const auto& [button, pos] : buttons) {
        EXPECT_EQ(button->pos(), pos);
        EXPECT_FALSE(button->normal.isNull());
        EXPECT_EQ(button->size(), button->normal.size());
        EXPECT_EQ(button->styleSheet(), IMAGEBUTTON_CSS);
    }

    // isVisible() is also false for a child of a hidden window. The frame was found visible above,
    // so this result is about the bar itself.
    EXPECT_FALSE(panel->progress->isVisible());
    EXPECT_EQ(panel->progress->minimum(), 0);
    EXPECT_EQ(panel->progress->maximum(), 100);
    EXPECT_TRUE(panel->label->text().isEmpty());
    EXPECT_FALSE(panel->rememberMe->isChecked());
    EXPECT_EQ(panel->rememberMe->text(), "Remember Me");
    EXPECT_EQ(panel->newsTitle->text(), "<h1>News</h1>");
    EXPECT_TRUE(panel->ubox->isEditable());
    EXPECT_EQ(panel->pbox->echoMode(), QLineEdit::Password);
    EXPECT_EQ(panel->label->alignment(), Qt::AlignTop | Qt::AlignHCenter);
    EXPECT_TRUE(panel->label->wordWrap());
    // The refused connection has to be turned into this text during construction, as no waitFor()
    // stands between build() and this check.
    EXPECT_EQ(panel->news->toPlainText(), "The news could not be loaded.") << "an unreachable website";
    EXPECT_TRUE(panel->pollTimer->isActive());
    // In milliseconds. With one message handled per tick, the window takes at most ten messages a
    // second.
    EXPECT_EQ(panel->pollTimer->interval(), 100);
    EXPECT_FALSE(panel->dragging);
    EXPECT_TRUE(panel->uboxInitialized);
    EXPECT_EQ(panel->ubox->toolTip(),
              "Enter your Blimmerton account username here (or choose a saved account from the dropdown)");
    EXPECT_EQ(panel->pbox->toolTip(), "Enter your Blimmerton account password here");
}

TEST_F(Construction, WidgetsCarryTheirStyleSheets) {
    build();
    // The view and its viewport are separate widgets in Qt, so the news area and its viewport are
    // listed one by one.
    const std::pair<QString, const char*> sheets[] = {
        {frame->styleSheet(), LAUNCHER_CSS},
        {panel->pbox->styleSheet(), LINEEDIT_CSS},
        {panel->newsTitle->styleSheet(), LABEL_CSS},
        {panel->label->styleSheet(), LABEL_CSS},
        {panel->versionLabel->styleSheet(), LABEL_CSS},
        {panel->rememberMe->styleSheet(), CHECKBOX_CSS},
        {panel->news->styleSheet(), NEWSVIEW_CSS},
        {panel->news->viewport()->styleSheet(), NEWSVIEW_CSS},
        {panel->ubox->styleSheet(), COMBOBOX_CSS},
        {panel->ubox->view()->styleSheet(), DROPDOWN_CSS},
    };
    for (const auto& [actual, expected] : sheets) {
        EXPECT_EQ(actual.toStdString(), expected);
    }
}

TEST_F(Construction, DropDownEntriesAreFortyPixelsHigh) {
    build();
    // Row 0 must exist whatever the saved-logins file holds; for a missing row the size hint is
    // -1.
    panel->ubox->addItem("someone");
    auto* view = qobject_cast<QListView*>(panel->ubox->view());
    ASSERT_NE(view, nullptr);
    // The drop-down has not been opened yet. Polishing applies the style sheet now, so that the
    // row height below includes it.
    view->ensurePolished();
    EXPECT_EQ(view->sizeHintForRow(0), 40);
}

TEST_F(Construction, VersionLabelNamesTheBuild) {
    const std::pair<std::string, QString> cases[] = {{"1.5.6", "Blimmerton Launcher v1.5.6"},
                                                     {"", "Blimmerton Launcher vdev"}};
    // Each round builds a new window and `panel` then points into that one, so the label is read
    // afresh. An empty version is shown as "dev".
    for (const auto& [version, expected] : cases) {
        SCOPED_TRACE(version);
        build(testSettings(version));
        EXPECT_EQ(panel->versionLabel->text(), expected);
        EXPECT_TRUE(panel->versionLabel->isVisible());
    }
}

// Runs from 0 for black to 255 for white.
int lightness(QRgb pixel) { return QColor(pixel).lightness(); }

// The progress bar's percentage is drawn in the style sheet's white; the bar
// beneath it must be dark enough to read it on.
TEST_F(Construction, TheProgressBarsTextStandsOutFromTheBar) {
    build();
    // At 0 percent no filled part is drawn, which leaves the groove and the text as the shades to
    // tell apart.
    panel->progress->setValue(0);
    panel->progress->show();
    // The picture may be larger than 175 by 15 on a scaled display, so the area below comes from
    // the picture's size and not from the widget's.
    const QImage bar = panel->progress->grab().toImage();
    // Inside the frame: only the groove and the text.
    const QRect inner = QRect(QPoint(0, 0), bar.size()).adjusted(3, 3, -3, -3);
    std::map<int, int> count;
    for (int y = inner.top(); y <= inner.bottom(); ++y) {
        for (int x = inner.left(); x <= inner.right(); ++x) {
            ++count[lightness(bar.pixel(x, y))];
        }
    }
    // The shade with the most pixels is taken as the groove, since the digits cover far less of
    // the bar than the background does.
    const int groove =
        std::max_element(count.begin(), count.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    int widest = 0;
    // Finds the shade farthest from the groove in either direction. With a groove of 40 and white
    // text at 255 the distance is 215 and passes; with a groove of 200 it is 55 and fails. Blended
    // pixels at the edges of the digits lie in between and do not change the maximum.
    for (const auto& [shade, n] : count) {
        widest = std::max(widest, std::abs(shade - groove));
    }
    EXPECT_GE(widest, 120) << "groove lightness " << groove;
    EXPECT_LT(groove, 100) << "a light groove under white text";
}

}  // namespace
}  // namespace bmr::gui::test
