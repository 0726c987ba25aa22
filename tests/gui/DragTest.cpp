/*
 * Checks dragging the window by its panel with mouse events sent straight to the widgets, without
 * a real pointer. SetUp builds the window and notes its position; press, moveTo and send play the
 * pointer, and moved() gives the distance from that start.
 */
#include <QMouseEvent>

#include "WindowFixture.h"

namespace bmr::gui::test {
namespace {

class Drag : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        build();
        frame->move(100, 100);
        start = frame->pos();
    }

    // Mouse events as the toolkit delivers them, addressed by screen position.
    void send(QWidget* to, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held) {
        // The local position is worked out anew for each event, since the window may have moved
        // under the pointer since the last one.
        QMouseEvent event(type, QPointF(to->mapFromGlobal(global)), QPointF(global), QPointF(global), button, held,
                          Qt::NoModifier);
        QApplication::sendEvent(to, &event);
    }
    void press(QPoint at, Qt::MouseButton b = Qt::LeftButton) { send(panel, QEvent::MouseButtonPress, at, b, b); }
    void moveTo(QPoint at, Qt::MouseButtons held = Qt::LeftButton) {
        // A move has no button of its own; the buttons held down are passed separately.
        send(panel, QEvent::MouseMove, at, Qt::NoButton, held);
    }
    QPoint moved() const { return frame->pos() - start; }

    QPoint start;
    const QPoint origin{400, 300};
};

TEST_F(Drag, FollowsThePointerStepByStep) {
    press(origin);
    moveTo(origin + QPoint(30, 10));
    moveTo(origin + QPoint(25, 10));
    // The offset is counted from the press: going to 30 and back to 25 gives 25, not 55.
    EXPECT_EQ(moved(), QPoint(25, 10));
}

TEST_F(Drag, OnlyTheLeftButtonDrags) {
    press(origin, Qt::RightButton);
    moveTo(origin + QPoint(30, 10), Qt::RightButton);
    EXPECT_EQ(moved(), QPoint(0, 0));
}

TEST_F(Drag, LeavingEndsTheDragForGood) {
    press(origin);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(panel, &leave);
    // The left button still counts as held here, so only the leave event can have ended the drag.
    moveTo(origin + QPoint(30, 10));
    EXPECT_EQ(moved(), QPoint(0, 0));
}

// Labels showing rich text keep releases to themselves; the panel's rule must
// still end the drag there.
TEST_F(Drag, AReleaseOverATextLabelEndsTheDrag) {
    panel->SetStatusLabel("Checking...");
    for (QLabel* label : {panel->newsTitle, panel->label, panel->versionLabel}) {
        SCOPED_TRACE(label->text().toStdString());
        press(origin);
        send(label, QEvent::MouseButtonRelease, origin, Qt::LeftButton, Qt::NoButton);
        EXPECT_FALSE(panel->dragging);
        moveTo(origin + QPoint(30, 10), Qt::NoButton);
        EXPECT_EQ(moved(), QPoint(0, 0));
    }
}

TEST_F(Drag, AReleaseOfAnotherButtonKeepsDragging) {
    press(origin);
    // The right button is released while the left is still held, so the drag goes on.
    send(panel, QEvent::MouseButtonRelease, origin, Qt::RightButton, Qt::LeftButton);
    moveTo(origin + QPoint(5, 5));
    EXPECT_EQ(moved(), QPoint(5, 5));
}

}  // namespace
}  // namespace bmr::gui::test
