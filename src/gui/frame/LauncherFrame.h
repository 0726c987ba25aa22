#pragma once

#include <QMainWindow>

#include "gui/frame/WindowContext.h"
#include "common/Channel.h"

namespace bmr::gui {

class LauncherPanel;

// The launcher's one window: frameless, see-through where the background
// picture is, 900 x 680. Builds and shows itself.
class LauncherFrame : public QMainWindow {
    Q_OBJECT
public:
    // input: worker -> window; output: window -> worker.
    LauncherFrame(const QString& title, MessageQueue& input, ReplyQueue& output, const WindowContext& context);

    LauncherPanel* panel;

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace bmr::gui
