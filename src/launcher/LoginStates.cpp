// The login exchange with the account host: password or saved-cookie POST, the
// two-step code, the login queue, and the reading of every reply.

#include <algorithm>
#include <thread>

#include "launcher/BMRLauncher.h"
#include "launcher/LoginReply.h"
#include "savedlogins/SavedLoginsStore.h"
#include "common/Errors.h"
#include "net/FormEncoding.h"
#include "net/LoginConnection.h"

namespace bmr {
namespace {

using Json = nlohmann::ordered_json;

// The index is checked before get_if, so a missing argument and one of another type both give a
// null pointer and the same FormatError. The message counts from one: index 0 is reported as
// argument 1. The returned reference points into args and lives no longer than it.
const std::string& textArg(const FSM::Args& args, std::size_t i, const char* state) {
    const auto* text = i < args.size() ? std::get_if<std::string>(&args[i]) : nullptr;
    if (text == nullptr) {
        throw FormatError(std::string(state) + " needs a text as argument " + std::to_string(i + 1));
    }
    return *text;
}

// Works like textArg but returns a copy. T must be the exact type held in the argument: get_if
// converts nothing, so a whole number has to be passed as std::int64_t.
template <typename T>
T typedArg(const FSM::Args& args, std::size_t i, const char* state, const char* kind) {
    const auto* value = i < args.size() ? std::get_if<T>(&args[i]) : nullptr;
    if (value == nullptr) {
        throw FormatError(std::string(state) + " needs " + kind + " as argument " + std::to_string(i + 1));
    }
    return *value;
}

}  // namespace

// Arguments are checked here, when a state is entered, so the enter methods can rely on their
// types. Anyone requesting one of these states must keep to the order and types read below. The
// handlers capture this and must not run after the launcher is gone.
void BMRLauncher::registerLoginStates() {
    defineState("SubmitCredentials", [this](const Args& args) {
        enterSubmitCredentials(textArg(args, 0, "SubmitCredentials"), textArg(args, 1, "SubmitCredentials"),
                               typedArg<bool>(args, 2, "SubmitCredentials", "a flag"));
    });
    defineState("RememberMeLogin", [this](const Args&) { enterRememberMeLogin(); });
    defineState("LoginResponse", [this](const Args&) { enterLoginResponse(); });
    defineState("GetTFACode", [this](const Args&) { enterGetTFACode(); });
    defineState("SubmitTFACode", [this](const Args&) { enterSubmitTFACode(); });
    defineState("Delayed", [this](const Args& args) {
        enterDelayed(typedArg<std::int64_t>(args, 0, "Delayed", "a whole number"));
    });
    defineState("CheckQueue", [this](const Args&) { enterCheckQueue(); });
}

// Each POST needs a fresh connection, because LoginConnection::post throws when called twice. The
// new object replaces the one in the member, where the next state finds it to read the reply. The
// returned reference holds only until that member is replaced or reset.
net::LoginConnection& BMRLauncher::openConnection() {
    const Settings& settings = context_.settings;
    net::LoginEndpoint endpoint;
    endpoint.host = settings.SSLConnection.first;
    endpoint.port = settings.SSLConnection.second;
    endpoint.target = settings.LoginPostLocation;
    endpoint.caBundle = settings.endpoints.caBundle;
    endpoint.connectTimeout = context_.loginConnectTimeout;
    endpoint.replyTimeout = context_.loginReplyTimeout;
    connection = std::make_shared<net::LoginConnection>(std::move(endpoint));
    return *connection;
}

// Chooses between cookie login and password login, posts the form and requests the state that
// reads the matching reply. When lookupCookie is set it alone decides, even if it finds nothing;
// the saved logins are asked only without it.
void BMRLauncher::enterSubmitCredentials(const std::string& username, const std::string& password, bool rememberMe) {
    sendOutput(LauncherMessage::make(LAUNCHER_STATUS, text("GUI_Authing")));
    net::LoginConnection& conn = openConnection();
    std::optional<std::string> savedCookie;
    if (context_.lookupCookie) {
        savedCookie = context_.lookupCookie(username);
    } else if (context_.savedLogins != nullptr) {
        savedCookie = context_.savedLogins->get_cookie_for_login(username);
    }
    // Picking a saved account puts its cookie into the password field: a password equal
    // to the saved cookie marks a saved login.
    if (savedCookie && *savedCookie == password) {
        // The cookie goes out alone, without the user name. The return below keeps the password
        // form from being posted as well.
        conn.post(HEADERS, net::formEncode({{"cookie", *savedCookie}}));
        request("RememberMeLogin");
        return;
    }
    conn.post(HEADERS,
              net::formEncode(
                  {{"username", username}, {"password", password}, {"persistent", rememberMe ? "true" : "false"}}));
    request("LoginResponse");
}

// Drops the held credentials and goes back to asking for them. The answered connection stays in
// its member until the next openConnection replaces it.
void BMRLauncher::reportAccountServerDown() {
    sendOutput(LauncherMessage::make(LAUNCHER_ERROR, format("ERR006: %s", {text("ERR_AccServerDown")})));
    credentials.reset();
    request("GetCredentials");
}

// Reads the reply to the last POST. An empty result means that the error was shown and the next
// state already requested, so a caller must return at once and request nothing itself. A body that
// is JSON but no object leaves as a FormatError instead.
std::optional<nlohmann::ordered_json> BMRLauncher::parseWebServerResponse() {
    if (!connection) {
        throw TransportError("no login POST is waiting for its reply");
    }
    LoginReplyReading reading = readLoginReply(connection->readReply());
    switch (reading.kind) {
        case LoginReplyReading::AccountServerDown:
            reportAccountServerDown();
            return std::nullopt;
        // The message is built in two steps: a status of 500 first fills the "response"
        // placeholder, and the resulting sentence then goes behind ERR002.
        case LoginReplyReading::NotOk: {
            const std::string reason =
                formatNamed(text("ERR_Non200Resp"), {{"response", std::to_string(reading.status)}});
            sendOutput(LauncherMessage::make(LAUNCHER_ERROR, format("ERR002: %s", {reason})));
            credentials.reset();
            request("GetCredentials");
            return std::nullopt;
        }
        // Unlike the two cases above, this one requests Off instead of a new login, and leaves the
        // credentials in place.
        case LoginReplyReading::NotJson:
            sendOutput(LauncherMessage::make(LAUNCHER_ERROR, format("ERR001: %s", {text("ERR_JSONParseError")})));
            request("Off");
            return std::nullopt;
        case LoginReplyReading::Parsed:
            break;
    }
    // The reading owns its JSON, so the connection can go first. A second call without a new POST
    // then ends in the TransportError above.
    connection.reset();
    return std::move(reading.json);
}

// Handles the reply to a cookie POST. It knows only accepted or refused; the two-step code and the
// queue belong to enterLoginResponse.
void BMRLauncher::enterRememberMeLogin() {
    const auto reply = parseWebServerResponse();
    if (!reply) {
        return;
    }
    const std::optional<std::string> success = successOf(*reply);
    const std::string server = textMember(*reply, "gameserver").value_or("no-server");
    // An empty optional differs from "true", so a success member that is not text counts as a
    // refusal. So does an accepted login without a gameserver, through the "no-server" default.
    if (success != "true" || server == "no-server") {
        // The saved cookie stays in the password field: no LAUNCHER_CLEAR_PASSWORD here.
        sendOutput(
            LauncherMessage::make(LAUNCHER_ERROR, textMember(*reply, "banner").value_or(text("ERR_InvalidLogin"))));
        credentials.reset();
        request("GetCredentials");
        return;
    }
    // The cookie that was posted is the one the game plays with; the reply's own is not read.
    cookie = credentials ? std::optional<std::string>(credentials->password) : std::nullopt;
    if (!cookie) {
        throw TracedError("a cookie login was accepted while no credentials are held");
    }
    gameserver = server;
    request("LaunchGame");
}

// Reads the replies to the password, the two-step code and the queue POST alike, so any of them
// can lead to any outcome: a code may be answered with a queue, and a queue check with another
// delay.
void BMRLauncher::enterLoginResponse() {
    const auto reply = parseWebServerResponse();
    if (!reply) {
        return;
    }
    const std::optional<std::string> success = successOf(*reply);
    if (success == "true") {
        // A missing member does not stop the launch here: the default text is handed on in its
        // place.
        cookie = textMember(*reply, "cookie").value_or("NoCookieGiven");
        gameserver = textMember(*reply, "gameserver").value_or("NoServerGiven");
        request("LaunchGame");
    } else if (success == "false") {
        sendOutput(
            LauncherMessage::make(LAUNCHER_ERROR, textMember(*reply, "banner").value_or(text("ERR_InvalidLogin"))));
        credentials.reset();
        sendOutput(LAUNCHER_CLEAR_PASSWORD);
        request("GetCredentials");
    } else if (success == "partial") {
        // A reply without a token empties authToken, which enterGetTFACode checks before it
        // prompts.
        authToken = textMember(*reply, "responseToken");
        authBanner = textMember(*reply, "banner").value_or("");
        request("GetTFACode");
    } else if (success == "delayed") {
        // An eta of the wrong kind throws here, before the status or the token changes. Without an
        // eta, both the message and the wait use 5.
        const std::int64_t eta = etaOf(*reply);
        sendOutput(LauncherMessage::make(LAUNCHER_STATUS, format(text("GUI_Queue"), {Value(eta)})));
        // Overwritten on each delayed reply, so a token from an earlier round is not used again;
        // if none came, enterDelayed stops with ERR007.
        queueToken = textMember(*reply, "queueToken");
        request("Delayed", {Value(eta)});
    } else {
        // Ending quietly here would leave the player in front of a disabled form.
        sendOutput(LauncherMessage::make(LAUNCHER_ERROR, format("ERR003: %s", {text("ERR_InvalidResp")})));
        // A missing success member does not get here, since successOf reports it as "false". What
        // does is an unknown text or a value such as a JSON true.
        credentials.reset();
        request("GetCredentials");
    }
}

// Asks for the two-step code and keeps it in appToken for enterSubmitTFACode. The token from the
// partial reply must be there first, as the code is posted together with it.
void BMRLauncher::enterGetTFACode() {
    if (!authToken) {
        sendOutput(LauncherMessage::make(LAUNCHER_ERROR, format("ERR005: %s", {text("ERR_TFAWithoutToken")})));
        request("Off");
        return;
    }
    sendOutput(LauncherMessage::make(LAUNCHER_STATUS, std::string()));
    sendOutput(LauncherMessage::make(LAUNCHER_REQUEST_TFA, authBanner.value_or("")));
    Reply answer = input.take();
    // An empty answer is the cancel: the code and the credentials are dropped and the login starts
    // over.
    if (std::holds_alternative<std::monostate>(answer)) {
        appToken.reset();
        credentials.reset();
        request("GetCredentials");
        return;
    }
    auto* code = std::get_if<std::string>(&answer);
    if (code == nullptr) {
        throw FormatError("the reply taken while waiting for the two-step code is neither a code nor a cancel");
    }
    appToken = std::move(*code);
    request("SubmitTFACode");
}

// Posts the code with its token, using only the first of HEADERS, which therefore must not be
// empty. LoginResponse reads the result and may ask for a code again.
void BMRLauncher::enterSubmitTFACode() {
    sendOutput(LauncherMessage::make(LAUNCHER_STATUS, text("GUI_Authing")));
    net::LoginConnection& conn = openConnection();
    conn.post({HEADERS.front()},
              net::formEncode({{"appToken", appToken.value_or("")}, {"authToken", authToken.value_or("")}}));
    request("LoginResponse");
}

void BMRLauncher::enterDelayed(std::int64_t timeDelay) {
    if (!queueToken) {
        sendOutput(LauncherMessage::make(LAUNCHER_ERROR, format("ERR007: %s", {text("ERR_DelayWithoutToken")})));
        request("Off");
        return;
    }
    // A huge eta must not overflow the duration arithmetic: a day is as good as forever here.
    const std::int64_t seconds = std::clamp<std::int64_t>(timeDelay, 1, 1'000'000'000);
    // An eta of 0 or -3 waits one second, so the queue is not polled without a break; 5 stays 5.
    // The upper bound of 10^9 seconds is 10^18 nanoseconds, which still fits into 64 bits.
    pause(std::chrono::seconds{seconds});
    request("CheckQueue");
}

// Closes the queue loop: the reply goes to LoginResponse, which requests Delayed again with a new
// token as long as the host answers "delayed".
void BMRLauncher::enterCheckQueue() {
    // No status here: the queue status of the last reply stays on the window.
    net::LoginConnection& conn = openConnection();
    conn.post({HEADERS.front()}, net::formEncode({{"queueToken", queueToken.value_or("")}}));
    request("LoginResponse");
}

}  // namespace bmr
