#include <gtest/gtest.h>

#include "gui/frame/LauncherApplication.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    bmr::gui::LauncherApplication app(argc, argv);
    // A test closes many windows; none of them may end the application's loops.
    app.setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
