/*
 * Swaps a label's picture as mouse events arrive and calls the virtual Clicked() on release. The
 * handlers share isHovering, isDepressed and enabled, which decide the picture shown; subclasses
 * supply the action and the name of the picture folder.
 */
#include "gui/buttons/ImageButton.h"

#include <QMouseEvent>

#include "gui/frame/LauncherPanel.h"
#include "gui/frame/StyleSheets.h"
#include "common/Settings.h"

namespace bmr::gui {
namespace {

QPixmap loadButtonImage(const Settings& settings, const QString& name, const char* state) {
    const std::string file = "resources/" + name.toStdString() + "/" + state + ".png";
    // A missing file gives an empty picture: the button then simply shows nothing.
    return QPixmap(QString::fromStdString(resource_path(settings, file)));
}

}  // namespace

ImageButton::ImageButton(LauncherPanel* parent, const QString& name) : QLabel(parent), panel(parent) {
    setMouseTracking(true);
    const Settings& settings = parent->context().settings;
    normal = loadButtonImage(settings, name, "normal");
    hover = loadButtonImage(settings, name, "hover");
    depressed = loadButtonImage(settings, name, "depressed");
    isHovering = false;
    isDepressed = false;
    enabled = true;
    setPixmap(normal);
    resize(normal.size());
    setStyleSheet(IMAGEBUTTON_CSS);
    // A click leaves the keyboard focus where it was, for instance in a login field.
    setFocusPolicy(Qt::NoFocus);
}

void ImageButton::showImage(const QPixmap& image) {
    setPixmap(image);
}

void ImageButton::enterEvent(QEvent* event) {
    isHovering = true;
    if (!hover.isNull() && !isDepressed && enabled) {
        showImage(hover);
        repaint();
    }
    event->accept();
}

void ImageButton::leaveEvent(QEvent* event) {
    isHovering = false;
    // While pressed, the button keeps its depressed picture; the release picks the next one.
    if (!isDepressed) {
        showImage(normal);
        repaint();
    }
    event->accept();
}

void ImageButton::mousePressEvent(QMouseEvent* event) {
    // Taken even when disabled, so a press on a button never starts a window drag.
    event->accept();
    if (!enabled) {
        return;
    }
    isDepressed = true;
    if (!depressed.isNull()) {
        showImage(depressed);
    }
}

void ImageButton::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (!enabled) {
        showImage(normal);
        repaint();
        return;
    }
    isDepressed = false;
    // Without a hover picture the normal one serves in both cases.
    showImage(isHovering && !hover.isNull() ? hover : normal);
    repaint();
    // Called last so that an override has the final say over the picture, as MButton does when it
    // puts the normal one back.
    Clicked();
}

}  // namespace bmr::gui
