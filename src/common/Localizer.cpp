/*
 * Holds the launcher's user-visible texts and fills in their placeholders. The constructor builds
 * the whole map, operator[] looks a text up, and format or formatNamed turns a template into the
 * final wording. The two styles do not mix: format throws on "%(", while formatNamed copies a
 * plain "%s" unchanged. Arguments that do not fit a template raise an exception, so a placeholder
 * changed in a text must be changed at its callers too.
 */
#include "common/Localizer.h"

#include <stdexcept>

namespace bmr {

Localizer::Localizer(const std::string& statusPageUrl) {
    // The status page address is joined in here, so that entry needs no argument; a percent sign
    // in the address would count as a placeholder if the text went through format.
    texts_ = {
        {"ERR_JSONParseError", "Error parsing JSON."},
        {"ERR_Non200Resp", "Non-OK (%(response)s) response received when authenticating."},
        {"ERR_InvalidResp",
         "We recieved an invalid response when trying to log you in. If the problem persists, please contact "
         "Blimmerton Support."},
        {"ERR_InvalidLogin", "Looks like you have an invalid username and/or password. Try again!"},
        {"ERR_TFAWithoutToken", "Cannot input Two-Step Login code while there is no token!"},
        {"ERR_AccServerDown", "We're having a hard time contacting the Account Server. Try again soon!"},
        {"ERR_DelayWithoutToken", "Attempted to delay login without a queue token!"},
        {"ERR_UnknownTraceback", "Encountered a fatal error. Details saved to crash.txt"},
        {"ERR_UnknownTracebackNotSaved", "Encountered a fatal error. Its details could not be saved to crash.txt (%s)."},
        {"UnableToCheckForUpdates", "Unable to check for Launcher Updates"},
        {"LauncherUpdateHeader", "Launcher Update!"},
        {"LauncherUpdateAvailabile",
         "Hey, your Blimmerton Launcher needs an update!\n\nNew Version %s:\n%s\n\nClick 'OK' below and we'll "
         "send you off to get the new version!"},
        {"GUI_Authing", "Contacting the Blimmer Council..."},
        {"GUI_Queue", "Inserting you into the Blimmerverse... (You'll be in-game in around %ss.)"},
        {"GUI_TFA", "Two-Step Login"},
        {"GUI_TFAWhatsThis",
         "You've enabled Two-Step Login for your account! Enter your login code from the app registered to your "
         "account to get into Blimmerton. If you need help, contact Blimmerton Support."},
        {"GUI_Error", "Yipes!"},
        {"GUI_VersionLabel", "Blimmerton Launcher v%s"},
        {"GUI_WindowTitle", "Blimmerton Launcher"},
        {"GUI_PlayGameFarewell", "Have Fun!"},
        {"GUI_CrashedTitle", "Gadzooks!"},
        {"GUI_CrashedQuestion",
         "Looks like Blimmerton crashed (error code %d). Make sure to check your log file and report it for "
         "fixing! Would you like to try logging in again?"},
        {"GUI_PlayAgain", "Hope you had fun in Blimmerton. Come back soon!"},
        {"GUI_LoginAgain", "Please enter your new credentials for %s or choose another account."},
        {"GUI_FetchingMirrors", "Looking up download mirrors..."},
        {"GUI_FetchingManifest", "Fetching patch manifest..."},
        {"GUI_CheckingForUpdates", "Checking for the latest updates to the Blimmerverse..."},
        {"GUI_WaitingForOtherUpdate", "Waiting for another update of Blimmerton to finish..."},
        {"GUI_UpdateCheckFailed", "Uh oh! The update check failed. Check " + statusPageUrl + " for more information."},
        {"GUI_FORGET_SAVED_LOGIN", "Would you like to forget the saved credentials for %s?"},
        {"GUI_FORGET_FAILED_FILE",
         "The saved credentials for %s could not be forgotten: the saved-logins file could not be written."},
        {"GUI_FORGET_FAILED_STORE",
         "The saved credentials for %s could not be forgotten: the credential store could not remove them."},
        {"GUI_FORGET_FAILED_BOTH",
         "The saved credentials for %s could not be forgotten: neither the saved-logins file nor the credential "
         "store could be changed."},
    };
}

// The reference stays valid as long as the Localizer lives, since the map is not changed after
// construction.
const std::string& Localizer::operator[](std::string_view key) const {
    const auto it = texts_.find(key);
    if (it == texts_.end()) {
        throw std::out_of_range("no catalogue text for key " + std::string(key));
    }
    return it->second;
}

std::string format(std::string_view fmt, const std::vector<Value>& args) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        // A percent sign at the very end has no conversion character after it and is copied: "50%"
        // stays "50%".
        if (fmt[i] != '%' || i + 1 >= fmt.size()) {
            out += fmt[i];
            continue;
        }
        const char conversion = fmt[++i];
        if (conversion == '%') {
            out += '%';
            continue;
        }
        // This also catches the "(" of a named placeholder, so a template meant for formatNamed
        // fails here instead of being shown half filled.
        if (conversion != 's' && conversion != 'd') {
            throw std::invalid_argument("unsupported placeholder %" + std::string(1, conversion));
        }
        if (next >= args.size()) {
            throw std::invalid_argument("not enough arguments for format");
        }
        const Value& v = args[next++];
        // A flag is a separate alternative of Value, so "%d" refuses it as well as text and null;
        // "%s" takes all four.
        if (conversion == 'd' && !std::holds_alternative<std::int64_t>(v)) {
            throw std::invalid_argument("%d needs an integer");
        }
        out += toDisplayText(v);
    }
    // Here next equals the number of placeholders filled: "v%s" with two arguments leaves it at 1
    // and throws.
    if (next != args.size()) {
        throw std::invalid_argument("too many arguments for format");
    }
    return out;
}

std::string formatNamed(std::string_view fmt, const std::map<std::string, std::string>& values) {
    std::string out;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        // substr shortens itself at the end of the text, so a final "%" yields one character, does
        // not match and is copied.
        if (fmt.substr(i, 2) == "%(") {
            const auto close = fmt.find(")s", i + 2);
            if (close == std::string_view::npos) {
                throw std::invalid_argument("unterminated named placeholder");
            }
            // A name absent from the map makes at() throw std::out_of_range, while map entries the
            // text does not use are ignored. The inserted value is not scanned for placeholders
            // again.
            out += values.at(std::string(fmt.substr(i + 2, close - i - 2)));
            // Leaves i on the closing "s", and the loop's ++i steps past it. "Non-OK
            // (%(response)s) response" with response set to "503" thus goes on at the outer ")"
            // and becomes "Non-OK (503) response".
            i = close + 1;
        } else {
            out += fmt[i];
        }
    }
    return out;
}

}  // namespace bmr
