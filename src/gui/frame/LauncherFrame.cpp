#include "gui/frame/LauncherFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QIcon>

#include "gui/frame/Compositing.h"
#include "gui/frame/LauncherPanel.h"
#include "gui/frame/StyleSheets.h"

namespace bmr::gui {

LauncherFrame::LauncherFrame(const QString& title, MessageQueue& input, ReplyQueue& output,
                             const WindowContext& context)
    : QMainWindow(nullptr, Qt::FramelessWindowHint) {
    setWindowTitle(title);
    resize(900, 680);
    QIcon icon;
    for (const int size : {48, 64, 128, 256}) {
        // No suffix: the image reader tries each format it knows.
        const std::string name = "resources/icons/icon_" + std::to_string(size) + "x" + std::to_string(size);
        icon.addFile(QString::fromStdString(resource_path(context.settings, name)), QSize(size, size));
    }
    setWindowIcon(icon);
    setStyleSheet(LAUNCHER_CSS);
    const bool composites = desktopComposites();
    if (composites) {
        setAttribute(Qt::WA_TranslucentBackground);
    }
    panel = new LauncherPanel(this, context);
    panel->output = &output;
    panel->input = &input;
    show();
    if (!composites) {
        // An X11 window with see-through pixels and a shape comes out all black: the
        // shape alone then gives the outline. Set once the window exists.
        shapeWindow(*this, QString::fromStdString(resource_path(context.settings, "resources/Background.png")));
    }
}

void LauncherFrame::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (!event->isAccepted()) {
        return;
    }
    // Closing the window ends the launcher, so a dialog still open (the window
    // may be closed by a message handled inside that dialog's loop) must end
    // too: its handler then finishes its remaining steps.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) {
            dialog->reject();
        }
    }
}

}  // namespace bmr::gui
