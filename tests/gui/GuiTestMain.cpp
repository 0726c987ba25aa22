#include <gtest/gtest.h>

#include "gui/frame/LauncherApplication.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // CTest sets this too; the default covers test discovery and runs by hand.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    bmr::gui::LauncherApplication app(argc, argv);
    // A test closes many windows; none of them may end the application's loops.
    app.setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
