// The window error handler: failures that escape any handler on the window thread.

#include <iostream>

#include "gui/frame/ConsoleInterrupt.h"
#include "gui/frame/LauncherPanel.h"
#include "platform/CrashReport.h"
#include "platform/Process.h"

namespace bmr::gui {
namespace {

bool isConsoleInterrupt(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ConsoleInterrupt&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

void LauncherPanel::handleException(std::exception_ptr failure) {
    if (isConsoleInterrupt(failure)) {
        // A normal end asked for by the player, not a crash: no trace, no report.
        std::cout << "Ended from the console." << std::endl;
        platform::exitProcess(0);
    }
    const std::string report = platform::formatCrashReport(platform::describeFailure(failure));
    std::cerr << report << std::flush;
    try {
        platform::writeCrashReport(report);
    } catch (const std::exception& e) {
        // Without a report the player would lose the evidence; keep the window
        // usable rather than close it on top of that.
        std::cerr << "Could not write the crash report: " << e.what() << std::endl;
        return;
    }
    // Behind whatever is already waiting, so the player sees those first.
    if (input != nullptr) {
        input->put(LauncherMessage::make(LAUNCHER_ERROR, text("ERR_UnknownTraceback"), true));
    }
}

}  // namespace bmr::gui
