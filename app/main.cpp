#include <exception>
#include <iostream>
#include <memory>
#include <thread>

#include "gui/frame/ConsoleInterrupt.h"
#include "gui/frame/LauncherApplication.h"
#include "gui/frame/LauncherFrame.h"
#include "gui/frame/SingleWindow.h"
#include "launcher/BMRLauncher.h"
#include "net/Curl.h"
#include "platform/ConsoleLog.h"
#include "platform/CrashReport.h"
#include "platform/CurrentEnvironment.h"
#include "platform/GameProcess.h"
#include "platform/Process.h"
#include "savedlogins/SavedLoginsStore.h"
#include "updater/Updater.h"

namespace {

// Qt's own warnings go to the console and with it into the log.
void qtMessageToConsole(QtMsgType, const QMessageLogContext&, const QString& message) {
    std::cerr << message.toStdString() << std::endl;
}

[[noreturn]] void runLauncher(int argc, char* argv[]) {
    using namespace bmr;
    net::globalInit();
    const Settings& settings = platform::processSettings();
    static const Localizer localizer(settings.endpoints.statusUrl);
    // Before any thread can reach the saved logins; prints whether the credential store is used.
    SavedLoginsStore& savedLogins =
        installSavedLoginsStore(settings.UsernameStore, loadPlatformCredentialStore(), std::cout);

    // Never destroyed: the worker is abandoned, not joined, when the window closes.
    auto* guiToLauncher = new ReplyQueue;
    auto* launcherToGui = new MessageQueue;
    static LauncherContext context{settings, localizer, std::cout, &savedLogins};
    context.baseEnvironment = platform::currentEnvironment();  // before any other thread can touch it

    std::thread worker([guiToLauncher, launcherToGui] {
        platform::setCurrentThreadName("Launcher-Thread");
        run_launcher(*guiToLauncher, *launcherToGui, context);
    });
    worker.detach();

    // The launcher reads no arguments; Qt takes its own options from them (on Windows
    // from the UTF-16 command line).
    qInstallMessageHandler(qtMessageToConsole);
    gui::LauncherApplication app(argc, argv);
    const QString installation = gui::installationKey(settings.PatcherBaseDir);
    if (gui::raiseRunningLauncher(installation)) {
        // Its worker has only just started and holds nothing yet.
        std::cout << "The launcher already runs on this installation: its window was brought forward." << std::endl;
        platform::exitProcess(0);
    }
    gui::SingleWindow singleWindow(installation);
    gui::ConsoleInterruptWatcher interrupts;
    const gui::WindowContext window{settings, localizer, savedLogins, std::cout, gui::openInSystemBrowser,
                                    platform::consoleLogPath()};
    // Whatever the worker sent before this point waits in the queue until the loop runs.
    gui::LauncherFrame frame(QString::fromStdString(localizer["GUI_WindowTitle"]), *launcherToGui, *guiToLauncher,
                             window);
    singleWindow.attach(&frame);

    // Self-update (Windows only): kept until the process ends, since the library's
    // callbacks may arrive until its cleanup at exit.
    const std::unique_ptr<Updater> updater = startUpdaterIfWanted(settings, *launcherToGui);

    platform::exitProcess(app.exec());
}

}  // namespace

int main(int argc, char* argv[]) {
    using namespace bmr;
    // First: every later line, the failures' included, belongs in the log.
    platform::installConsoleLog("launcher");
    if (!platform::consoleLogPath().empty()) {
        std::cout << "Log file: " << platform::consoleLogPath() << std::endl;
    }
    try {
        runLauncher(argc, argv);
    } catch (...) {
        // A failure before the window's own error handler is in place: the same
        // report as for any other, and a status that tells a script it failed.
        const platform::FailureReport report = platform::describeFailure(std::current_exception());
        std::cerr << report.kindName << ": " << report.message << std::endl;
        try {
            platform::writeCrashReport(platform::formatCrashReport(report));
        } catch (...) {
            std::cerr << "cannot write crash.txt" << std::endl;
        }
        platform::exitProcess(1);
    }
}
