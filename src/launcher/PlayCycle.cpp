// The two states around the sign-in: bringing the game files up to date, and
// running the game once the account host has let the player in.
#include <filesystem>

#include "common/PathText.h"
#include "launcher/BMRLauncher.h"
#include "patcher/Patcher.h"
#include "platform/GameProcess.h"
#include "platform/GameRules.h"
#include "savedlogins/SavedLoginsStore.h"

namespace bmr {

// Patches the game files, then starts the game with the play cookie and server name in its
// environment and watches it until it exits. enterPatch keeps its Patcher in a member until
// exitPatch deletes it, and hands the held credentials on by requesting the next state.
// enterLaunchGame stays in one call for the whole game session and picks the next state from the
// exit code. Both enter methods need credentials to be set.
std::shared_ptr<Patcher> BMRLauncher::makePatcher() {
    PatcherEnvironment environment;
    environment.console = &console();
    return std::make_shared<Patcher>(output, context().settings, std::move(environment));
}

// SubmitCredentials is requested only after run has returned; if run throws, no request is made.
void BMRLauncher::enterPatch() {
    patcher = makePatcher();
    patcher->run();
    const Credentials& held = *credentials;
    request("SubmitCredentials", {held.username, held.password, held.rememberMe});
}

// Works without a patcher too: the progress of -1 is sent either way.
void BMRLauncher::exitPatch() {
    if (patcher) {
        patcher->deleteRun();
        patcher.reset();
    }
    sendOutput(LauncherMessage::make(LAUNCHER_PROGRESS, std::int64_t{-1}));
}

void BMRLauncher::enterLaunchGame() {
    const Settings& settings = context().settings;
    const std::string username = credentials.value().username;
    const bool rememberMe = credentials.value().rememberMe;
    const std::string playCookie = cookie.value_or("");

    std::vector<std::string> removals;
    if (rememberMe) {
        // With no store nothing is saved and no error is shown; LAUNCHER_SAVE_USER below is sent
        // in every case.
        if (context().savedLogins != nullptr && !context().savedLogins->save_login(username, playCookie)) {
            // The game still starts; the player only has to type the password next time.
            console() << "Error: Could not save the login of " << username << "." << std::endl;
        }
        sendOutput(LauncherMessage::make(LAUNCHER_SAVE_USER, username, playCookie));
    } else {
        // A launch whose login is not remembered must not tell the game otherwise,
        // whatever an earlier launch of this run or the inherited environment said.
        removals.push_back("BMR_PERSISTCOOKIE");
    }
    std::vector<std::pair<std::string, std::string>> variables{{"BMR_PLAYCOOKIE", playCookie},
                                                               {"BMR_GAMESERVER", gameserver.value_or("")}};
    if (rememberMe) {
        variables.emplace_back("BMR_PERSISTCOOKIE", "1");
    }

    // Must come before startGame, which is handed "." and so depends on the current directory. It
    // changes for the whole launcher process.
    std::filesystem::current_path(pathFromUtf8(settings.PatcherBaseDir));
    const auto game = platform::startGame(
        platform::GameLaunch{platform::programFor(settings.systemName, getPlatform(settings)), ".",
                             platform::environmentWith(context().baseEnvironment, variables, removals)});

    sendOutput(LauncherMessage::make(LAUNCHER_STATUS, text("GUI_PlayGameFarewell")));
    pause(std::chrono::milliseconds(250));
    sendOutput(LAUNCHER_HIDE);

    std::optional<std::int64_t> exitCode = game->poll();
    // The game is polled every 1.5 s, so its end is noticed up to that much later.
    while (!exitCode) {
        pause(std::chrono::milliseconds(1500));
        exitCode = game->poll();
    }

    // 0 offers another game and 19 also drops the saved login; any other code, such as 1, goes on
    // to the retry question below.
    if (*exitCode == 0 || *exitCode == 19) {
        sendOutput(LAUNCHER_SHOW);
        sendOutput(LAUNCHER_ENABLE_CONTROLS);
        dontClearMessage = true;
        if (*exitCode == 0) {
            if (!rememberMe) {
                sendOutput(LAUNCHER_CLEAR_PASSWORD);
            }
            sendOutput(LauncherMessage::make(LAUNCHER_STATUS, text("GUI_PlayAgain")));
        } else {
            if (context().savedLogins != nullptr && !context().savedLogins->remove_login(username)) {
                console() << "Error: Could not forget the saved login of " << username << "." << std::endl;
            }
            sendOutput(LauncherMessage::make(LAUNCHER_STATUS, format(text("GUI_LoginAgain"), {username})));
            sendOutput(LAUNCHER_CLEAR_PASSWORD);
        }
        // The retry path below, in contrast, keeps the credentials held.
        credentials.reset();
        pause(std::chrono::milliseconds(1500));
        request("GetCredentials");
        return;
    }

    sendOutput(LAUNCHER_SHOW);
    sendOutput(LauncherMessage::make(LAUNCHER_PLAY_RETRY, *exitCode));
    const Reply answer = input.take();
    // Only a bool that is true asks for another try; false or a reply of another kind ends in Off.
    if (const auto* retry = std::get_if<bool>(&answer); retry != nullptr && *retry) {
        request("GetCredentials");
    } else {
        request("Off");
    }
}

}  // namespace bmr
