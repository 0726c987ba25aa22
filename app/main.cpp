#include <iostream>
#include <memory>
#include <thread>

#include "gui/frame/ConsoleInterrupt.h"
#include "gui/frame/LauncherApplication.h"
#include "gui/frame/LauncherFrame.h"
#include "launcher/BMRLauncher.h"
#include "net/Curl.h"
#include "platform/GameProcess.h"
#include "platform/Process.h"
#include "savedlogins/SavedLoginsStore.h"
#include "updater/Updater.h"

int main(int argc, char* argv[]) {
    using namespace bmr;
    net::globalInit();
    const Settings& settings = Settings::process();
    static const Localizer localizer(settings.endpoints.statusUrl);
    // Before any thread can reach the saved logins; prints whether the credential store is used.
    SavedLoginsStore& savedLogins =
        installSavedLoginsStore(settings.UsernameStore, loadPlatformCredentialStore(), std::cout);

    // Never destroyed: the worker is abandoned, not joined, when the window closes.
    auto* guiToLauncher = new ReplyQueue;
    auto* launcherToGui = new MessageQueue;
    static LauncherContext context{settings, localizer, std::cout, &savedLogins};
    context.baseEnvironment = currentEnvironment();  // before any other thread can touch it

    std::thread worker([guiToLauncher, launcherToGui] {
        platform::setCurrentThreadName("Launcher-Thread");
        run_launcher(*guiToLauncher, *launcherToGui, context);
    });
    worker.detach();

    gui::LauncherApplication app(argc, argv);
    gui::ConsoleInterruptWatcher interrupts;
    const gui::WindowContext window{settings, localizer, savedLogins, std::cout};
    // Whatever the worker sent before this point waits in the queue until the loop runs.
    gui::LauncherFrame frame(QString::fromStdString(localizer["GUI_WindowTitle"]), *launcherToGui, *guiToLauncher,
                             window);

    // Self-update (Windows only): kept until the process ends, since the library's
    // callbacks may arrive until its cleanup at exit.
    const std::unique_ptr<Updater> updater = startUpdaterIfWanted(settings, *launcherToGui);

    platform::exitProcess(app.exec());
}
