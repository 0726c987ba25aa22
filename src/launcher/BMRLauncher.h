#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/Channel.h"
#include "common/Localizer.h"
#include "common/Settings.h"
#include "fsm/FSM.h"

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
    // The saved login cookie for a user name, or nullopt. Empty: ask savedLogins, if any.
    std::function<std::optional<std::string>(const std::string& username)> lookupCookie = nullptr;
    // A hung account host must not leave the player in front of a disabled form forever.
    std::chrono::milliseconds loginConnectTimeout{10000};  // connect and TLS handshake
    std::chrono::milliseconds loginReplyTimeout{60000};    // the whole exchange
    // How the worker waits (login queue, game polling); empty: really sleep.
    std::function<void(std::chrono::milliseconds)> sleep = nullptr;
    // The environment the game inherits, read at start-up before other threads run.
    std::vector<std::string> baseEnvironment = {};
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

protected:
    // The state the handlers share from one state to the next. Tests reach it through a
    // subclass of their own, which sets up a state and reads what a handler left behind.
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
    // Headers of the password and cookie POSTs, in this order; the two-step and queue
    // POSTs carry only the first.
    const std::vector<std::string> HEADERS;

    void enterOff() override;
    void onEnter(const std::string& name) override;
    bool containFailure(const std::exception_ptr& failure) override;

    void enterCheckForUpdates();
    void enterGetCredentials();

    // The login exchange with the account host.
    void enterSubmitCredentials(const std::string& username, const std::string& password, bool rememberMe);
    void enterRememberMeLogin();
    void enterLoginResponse();
    void enterGetTFACode();
    void enterSubmitTFACode();
    void enterDelayed(std::int64_t timeDelay);
    void enterCheckQueue();

    // Reads the reply on `connection`. nullopt: a failure was already reported and the
    // next state requested; the caller must end at once. Throws for a reply that is
    // JSON but no object, and for transport failures other than a missing status line.
    std::optional<nlohmann::ordered_json> parseWebServerResponse();

    void enterPatch();
    void exitPatch();
    void enterLaunchGame();
    std::shared_ptr<Patcher> makePatcher();

    // Waits on the worker, through the context's sleep when tests supply one.
    void pause(std::chrono::milliseconds wait);

    const LauncherContext& context() const { return context_; }
    const std::string& text(std::string_view key) const { return context_.localizer[key]; }

private:
    void registerLoginStates();
    // Replaces `connection` by a fresh one to the account host; the old one closes.
    net::LoginConnection& openConnection();
    void reportAccountServerDown();

    LauncherContext context_;
    bool patchEntered_ = false;
};

// Body of the launcher worker thread.
void run_launcher(ReplyQueue& guiToLauncher, MessageQueue& launcherToGui, const LauncherContext& context);

}  // namespace bmr
