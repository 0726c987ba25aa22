#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "common/Localizer.h"
#include "common/Settings.h"

namespace bmr {
class SavedLoginsStore;
}

namespace bmr::gui {

// Hands an address to the system's web browser. Injected so that tests can see
// what would have been opened without a browser starting.
using OpenUrl = std::function<void(const std::string& url)>;

// The default: the desktop's handler for the address; a failure is not reported.
void openInSystemBrowser(const std::string& url);

// What the window is built against besides its two queues; every reference must
// outlive the window.
struct WindowContext {
    const Settings& settings;
    const Localizer& localizer;
    SavedLoginsStore& savedLogins;
    std::ostream& console;
    OpenUrl openUrl = openInSystemBrowser;
    std::string logFile = {};  // the console's log, named where the player is told to check it; empty for none
};

}  // namespace bmr::gui
