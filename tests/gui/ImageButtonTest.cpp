/*
 * Checks the picture buttons of the window: which picture they show as the pointer and the mouse
 * buttons act on them, and what a click does. The tests send enter, leave, press and release
 * events to a button and compare the image it shows with its normal, hover and depressed pictures.
 * The go button is also checked for the login it submits, the other two for their effect on the
 * window.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "WindowFixture.h"
#include "gui/buttons/GoButton.h"
#include "gui/buttons/MButton.h"
#include "gui/buttons/XButton.h"

namespace bmr::gui::test {
namespace {

// Builds the window in SetUp, as these tests need no files or settings in place beforehand.
class Buttons : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        build();
    }
    // Compares as QImage because QPixmap has no equality operator.
    static QImage shown(const ImageButton* b) { return b->pixmap(Qt::ReturnByValue).toImage(); }
    // Sends the event straight to the button, so the result does not depend on where the real
    // pointer is.
    static void enter(ImageButton* b) {
        QEvent e(QEvent::Enter);
        QApplication::sendEvent(b, &e);
    }
    static void leave(ImageButton* b) {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(b, &e);
    }
};

TEST_F(Buttons, PicturesFollowThePointerAndTheButton) {
    GoButton* go = panel->goButton;
    // If two pictures were equal, the comparisons below could not tell which one is shown.
    ASSERT_NE(go->normal.toImage(), go->hover.toImage());
    ASSERT_NE(go->normal.toImage(), go->depressed.toImage());
    EXPECT_EQ(shown(go), go->normal.toImage());
    enter(go);
    EXPECT_EQ(shown(go), go->hover.toImage());
    QTest::mousePress(go, Qt::MiddleButton);
    EXPECT_EQ(shown(go), go->depressed.toImage());
    leave(go);
    EXPECT_EQ(shown(go), go->depressed.toImage()) << "held down, leaving keeps the depressed picture";
    enter(go);
    EXPECT_EQ(shown(go), go->depressed.toImage());
    // The pointer came back before the release, so the hover picture follows, not the normal one.
    QTest::mouseRelease(go, Qt::MiddleButton);
    EXPECT_EQ(shown(go), go->hover.toImage());
}

TEST_F(Buttons, GoSubmitsTheFormAsTypedWhereverTheReleaseHappens) {
    panel->ubox->setEditText("  alice ");
    panel->pbox->setText("pw");
    panel->rememberMe->setChecked(true);
    GoButton* go = panel->goButton;
    QTest::mousePress(go, Qt::LeftButton);
    // The point lies outside the button, 200 pixels up and to the left, and the release still
    // submits. The name keeps its spaces in the reply.
    QTest::mouseRelease(go, Qt::LeftButton, {}, QPoint(-200, -200));
    EXPECT_EQ(takeReplies(), (std::vector<Reply>{Credentials{"  alice ", "pw", true}}));
    EXPECT_FALSE(go->enabled);
    EXPECT_FALSE(panel->ubox->isEnabled());
    EXPECT_FALSE(panel->pbox->isEnabled());
    EXPECT_TRUE(panel->rememberMe->isEnabled());
    EXPECT_TRUE(go->isEnabled()) << "the button's own switch leaves the widget enabled";
}

TEST_F(Buttons, ADisabledButtonIgnoresPressesAndSubmitsNothing) {
    GoButton* go = panel->goButton;
    // This is the button's own flag, not QWidget's setEnabled, so Qt goes on delivering events and
    // the button has to ignore them itself.
    go->enabled = false;
    enter(go);
    EXPECT_EQ(shown(go), go->normal.toImage());
    QTest::mousePress(go, Qt::LeftButton);
    EXPECT_FALSE(go->isDepressed);
    EXPECT_EQ(shown(go), go->normal.toImage());
    QTest::mouseRelease(go, Qt::LeftButton);
    EXPECT_EQ(shown(go), go->normal.toImage());
    EXPECT_TRUE(takeReplies().empty());
}

TEST_F(Buttons, WithoutAHoverPictureTheNormalOneStays) {
    GoButton* go = panel->goButton;
    // A null pixmap means there is no such picture; the button then keeps the normal one instead
    // of going blank.
    go->SetHoverBitmap(QPixmap());
    go->SetDepressedBitmap(QPixmap());
    enter(go);
    EXPECT_EQ(shown(go), go->normal.toImage());
    QTest::mousePress(go, Qt::LeftButton);
    EXPECT_EQ(shown(go), go->normal.toImage()) << "no depressed picture either";
    QTest::mouseRelease(go, Qt::LeftButton);
    EXPECT_EQ(shown(go), go->normal.toImage());
}

TEST_F(Buttons, PressesOnAButtonStartNoDrag) {
    QTest::mousePress(panel->mButton, Qt::LeftButton);
    // Qt passes a mouse press that a child ignores on to its parent, and the panel would take it
    // as the start of a window drag.
    EXPECT_FALSE(panel->dragging);
    QTest::mouseRelease(panel->mButton, Qt::LeftButton);
}

TEST_F(Buttons, MinimiseShowsItsNormalPictureAfterwards) {
    MButton* m = panel->mButton;
    enter(m);
    QTest::mouseClick(m, Qt::RightButton);
    // No leave event was sent after the enter, so the button has to drop the hover picture itself
    // when it minimises the window.
    EXPECT_EQ(shown(m), m->normal.toImage());
    EXPECT_EQ(frame->windowState(), Qt::WindowMinimized);
}

TEST_F(Buttons, AnyButtonOnTheCloseButtonClosesTheWindow) {
    QTest::mouseClick(panel->xButton, Qt::RightButton);
    EXPECT_FALSE(frame->isVisible());
}

}  // namespace
}  // namespace bmr::gui::test
