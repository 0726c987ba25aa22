#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "fsm/FSM.h"
#include "launcher/Channel.h"
#include "launcher/Localizer.h"
#include "launcher/Settings.h"

namespace bmr {

class SavedLoginsStore;
class Patcher;
namespace net {
class LoginConnection;
}

// What the launcher worker is built against; tests point it at loopback services.
struct LauncherContext {
    const Settings& settings;
    const Localizer& localizer;
    std::ostream& console;
    SavedLoginsStore* savedLogins = nullptr;
    // The launcher-update descriptor must not keep the player from the login form forever.
    std::chrono::milliseconds descriptorConnectTimeout{10000};
    std::chrono::milliseconds descriptorTotalTimeout{30000};
};

// The launcher worker's state machine: checks for a newer launcher, waits for
// credentials, patches, signs in and runs the game.
class BMRLauncher : public FSM {
public:
    BMRLauncher(ReplyQueue& input, MessageQueue& output, const LauncherContext& context);
    ~BMRLauncher() override;

    // Sends the first status and runs the machine until it stops.
    void start();

    // Puts one launcher message on the worker->window queue; never waits.
    void sendOutput(LauncherMessage message);

    // true: the candidate is newer; false: it is not; nullopt: the two cannot be
    // compared piece by piece. Throws FormatError for a piece that is no whole number.
    static std::optional<bool> versionCmp(const std::string& candidate, const std::string& own);

    bool patchEntered() const { return patchEntered_; }

    // Members named as the launcher's design names them.
    ReplyQueue& input;
    MessageQueue& output;
    std::string version;
    std::shared_ptr<net::LoginConnection> connection;
    std::optional<std::string> gameserver;
    std::optional<std::string> cookie;
    std::optional<std::string> authToken;
    std::optional<std::string> authBanner;
    std::optional<std::string> appToken;
    std::optional<std::string> queueToken;
    std::shared_ptr<Patcher> patcher;
    std::optional<Credentials> credentials;
    bool dontClearMessage = false;

protected:
    void enterOff() override;
    void onEnter(const std::string& name) override;
    bool containFailure(const std::exception_ptr& failure) override;

    void enterCheckForUpdates();
    void enterGetCredentials();

    const LauncherContext& context() const { return context_; }
    const std::string& text(std::string_view key) const { return context_.localizer[key]; }

private:
    LauncherContext context_;
    bool patchEntered_ = false;
};

// Body of the launcher worker thread.
void run_launcher(ReplyQueue& guiToLauncher, MessageQueue& launcherToGui, const LauncherContext& context);

}  // namespace bmr
