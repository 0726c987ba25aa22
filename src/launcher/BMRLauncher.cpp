#include "launcher/BMRLauncher.h"

#include <algorithm>
#include <iostream>
#include <system_error>
#include <thread>

#include "common/ConsoleText.h"
#include "common/Errors.h"
#include "launcher/LauncherUpdate.h"
#include "platform/CrashReport.h"

namespace bmr {

// The initialisers read ctx, not context_, because context_ is declared after these members and is
// not yet built while they run. Copying the context copies its references too, so the settings,
// localizer and console must outlive the launcher.
BMRLauncher::BMRLauncher(ReplyQueue& in, MessageQueue& out, const LauncherContext& ctx)
    : FSM(ctx.console),
      input(in),
      output(out),
      version(ctx.settings.Version),
      HEADERS{"Content-type: application/x-www-form-urlencoded", "User-Agent: " + ctx.settings.UserAgent},
      context_(ctx) {
    // Each row names a state and the states that may follow it; every row holds Off, so any state
    // can end the run. SubmitCredentials is reached only through Patch, so a return to
    // GetCredentials after a failed login passes through Patch again.
    transitions = Transitions{
        {"Off", {"Off", "CheckForUpdates", "LaunchGame"}},
        {"CheckForUpdates", {"GetCredentials", "Off"}},
        {"GetCredentials", {"Patch", "Off"}},
        {"Patch", {"SubmitCredentials", "Off"}},
        {"SubmitCredentials", {"LoginResponse", "RememberMeLogin", "Off"}},
        {"RememberMeLogin", {"LaunchGame", "GetCredentials", "Off"}},
        {"LoginResponse", {"GetCredentials", "GetTFACode", "Delayed", "LaunchGame", "Off"}},
        {"GetTFACode", {"SubmitTFACode", "GetCredentials", "Off"}},
        {"SubmitTFACode", {"LoginResponse", "Off"}},
        {"Delayed", {"CheckQueue", "Off"}},
        {"CheckQueue", {"LoginResponse", "Off"}},
        {"LaunchGame", {"GetCredentials", "Off"}},
    };
    defineState("CheckForUpdates", [this](const Args&) { enterCheckForUpdates(); });
    defineState("GetCredentials", [this](const Args&) { enterGetCredentials(); });
    registerLoginStates();
    defineState("Patch", [this](const Args&) { enterPatch(); }, [this] { exitPatch(); });
    defineState("LaunchGame", [this](const Args&) { enterLaunchGame(); });
}

BMRLauncher::~BMRLauncher() = default;

void BMRLauncher::sendOutput(LauncherMessage message) { output.put(std::move(message)); }

void BMRLauncher::pause(std::chrono::milliseconds wait) {
    if (context_.sleep) {
        context_.sleep(wait);
        return;
    }
    // sleep_for converts to nanoseconds; long waits go in steps that cannot overflow.
    constexpr std::chrono::milliseconds step = std::chrono::hours(1);
    // A wait of 2.5 hours sleeps 1 h, 1 h and 30 min; zero or a negative wait returns at once.
    while (wait > std::chrono::milliseconds::zero()) {
        const auto now = std::min(wait, step);
        std::this_thread::sleep_for(now);
        wait -= now;
    }
}

void BMRLauncher::start() {
    sendOutput(LauncherMessage::make(LAUNCHER_STATUS, std::string()));
    request("CheckForUpdates");
}

void BMRLauncher::onEnter(const std::string& name) {
    if (name == "Patch") {
        patchEntered_ = true;
    }
}

bool BMRLauncher::containFailure(const std::exception_ptr& failure) {
    if (!patchEntered_) {
        return false;
    }
    // The message can carry a server's text: one line, nothing a terminal would act on.
    console() << consoleText(platform::describeFailure(failure).message) << std::endl;
    sendOutput(LauncherMessage::make(LAUNCHER_STATUS, text("GUI_UpdateCheckFailed")));
    dontClearMessage = true;
    return true;
}

void BMRLauncher::enterCheckForUpdates() {
    const Settings& settings = context_.settings;
    if (settings.systemName == "win32") {
        request("GetCredentials");
        return;
    }
    const auto entry = settings.JSONLauncherDict.find(settings.systemName);
    // A system without an entry of its own uses the default descriptor address.
    const std::string& url =
        entry != settings.JSONLauncherDict.end() ? entry->second : settings.DefaultJSONLauncherInfo;

    const DescriptorFetch fetched = fetchLauncherDescriptor(
        url, {settings.endpoints.caBundle, context_.descriptorConnectTimeout, context_.descriptorTotalTimeout});
    // A failed check does not block the login. The flag has to be set before the request, because
    // enterGetCredentials reads it to decide whether this status stays.
    if (fetched.outcome == DescriptorFetch::Unreachable) {
        sendOutput(LauncherMessage::make(LAUNCHER_STATUS, text("UnableToCheckForUpdates")));
        dontClearMessage = true;
        request("GetCredentials");
        return;
    }
    // Also not fatal, but this goes out as an error message and leaves the flag alone, so the
    // usual prompt still follows.
    if (fetched.outcome == DescriptorFetch::NotJson) {
        sendOutput(LauncherMessage::make(LAUNCHER_ERROR, format("ERR001: %s", {text("ERR_JSONParseError")})));
        request("GetCredentials");
        return;
    }
    const LauncherDescriptor descriptor = readLauncherDescriptor(fetched.json, settings.DefaultDownloadLocation);
    // Versions with different piece counts, such as 1.2 and 1.2.1, give nullopt and count as no
    // update. A newer version ends the run in Off instead of going on to the login. A FormatError
    // from the descriptor or from a version piece is not caught here.
    if (versionCmp(descriptor.version, version).value_or(false)) {
        sendOutput(
            LauncherMessage::make(LAUNCHER_VERSION_UPDATE, descriptor.version, descriptor.rnotes, descriptor.update));
        request("Off");
        return;
    }
    request("GetCredentials");
}

void BMRLauncher::enterGetCredentials() {
    // The flag holds for one entry only: it spares the status already shown, then is cleared so
    // that the next entry prompts again.
    if (dontClearMessage) {
        dontClearMessage = false;
    } else {
        sendOutput(LauncherMessage::make(LAUNCHER_STATUS, std::string("Please enter your username and password.")));
    }
    // Credentials still held from an earlier round are used again without touching the queue; a
    // state that wants new ones must reset them first.
    if (!credentials) {
        Reply reply = input.take();
        auto* triple = std::get_if<Credentials>(&reply);
        if (triple == nullptr) {
            throw FormatError("the reply taken while waiting for credentials is not a credentials triple");
        }
        credentials = std::move(*triple);
    }
    request("Patch");
}

void BMRLauncher::enterOff() {
    // Gives up this reference to the connection before the window is told that the worker is
    // finished.
    connection.reset();
    sendOutput(LAUNCHER_EXIT);
}

std::optional<bool> BMRLauncher::versionCmp(const std::string& candidate, const std::string& own) {
    return compareVersions(candidate, own);
}

void run_launcher(ReplyQueue& guiToLauncher, MessageQueue& launcherToGui, const LauncherContext& context) {
    try {
        BMRLauncher launcher(guiToLauncher, launcherToGui, context);
        launcher.start();
    } catch (...) {
        const std::string report = platform::formatCrashReport(platform::describeFailure(std::current_exception()));
        std::cerr << report << std::flush;
        std::string shown = context.localizer["ERR_UnknownTraceback"];
        try {
            platform::writeCrashReport(report);
        } catch (const std::system_error& e) {
            // The window must still learn that the worker is gone, or the player waits forever;
            // and it must not point the player at a file that is not there.
            std::cerr << "Could not write the crash report: " << e.what() << std::endl;
            shown = format(context.localizer["ERR_UnknownTracebackNotSaved"], {e.code().message()});
        }
        launcherToGui.put(LauncherMessage::make(LAUNCHER_ERROR, shown, true));
    }
}

}  // namespace bmr
