#include "gui/frame/FocusMark.h"

#include <QApplication>
#include <QCheckBox>
#include <QPainter>
#include <algorithm>

namespace bmr::gui {
namespace {

constexpr int kGap = 3;  // between the control's edge and the ring

}  // namespace

FocusMark::FocusMark(QWidget* panel, std::vector<QWidget*> marked) : QWidget(panel), marked_(std::move(marked)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
}

void FocusMark::follow(QWidget* focused) {
    // The user-name box's focus sits on the line edit inside it.
    const auto it = std::find_if(marked_.begin(), marked_.end(), [focused](QWidget* control) {
        return focused != nullptr && (focused == control || control->isAncestorOf(focused));
    });
    if (it == marked_.end()) {
        hide();
        return;
    }
    QWidget* control = *it;
    QRect ring = control->geometry();
    // A check box's widget may be wider than its box and text, which the ring hugs.
    if (qobject_cast<QCheckBox*>(control) != nullptr) {
        ring.setWidth(std::min(ring.width(), control->sizeHint().width()));
    }
    setGeometry(ring.adjusted(-kGap, -kGap, kGap, kGap));
    raise();
    show();
    update();
}

void FocusMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(242, 177, 52), 2));  // the art's ember
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
}

}  // namespace bmr::gui
