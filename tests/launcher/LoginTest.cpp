/*
 * Drives the launcher's sign-in states against a scripted TLS server on the loopback and checks
 * what comes out: messages to the window, POSTs to the server, waits, and the state it ends in.
 * signIns() builds a table in which each row holds the player's input, the server's answers and
 * the expected results; one parameterized test runs them all. LoginLauncher replaces the states
 * before and after the sign-in. The launcher runs on the test's own thread, so all replies must be
 * queued before signIn() is called. A second test repeats four sign-ins with a log file attached
 * and searches it for secrets.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "launcher/BMRLauncher.h"
#include "launcher/LauncherTestSupport.h"
#include "net/Curl.h"
#include "platform/ConsoleLog.h"
#include "support/TempDir.h"
#include "support/ScriptedTlsServer.h"

namespace bmr {
namespace {

using test::ScriptedTlsServer;
using Action = ScriptedTlsServer::Action;

const std::string kAuthing = "Contacting the Blimmer Council...";
const std::string kPrompt = "Please enter your username and password.";
const std::string kInvalidLogin = "Looks like you have an invalid username and/or password. Try again!";
// Ends on the status address that both tests put into their endpoints; changing it there means
// changing it here.
const std::string kContained = "Uh oh! The update check failed. Check https://status.test for more information.";

LauncherMessage status(const std::string& text) { return LauncherMessage::make(LAUNCHER_STATUS, text); }
LauncherMessage error(const std::string& text) { return LauncherMessage::make(LAUNCHER_ERROR, text); }
LauncherMessage askCode(const std::string& prompt) { return LauncherMessage::make(LAUNCHER_REQUEST_TFA, prompt); }
// Takes the number the player is shown, which can differ from the time waited: an eta of 0 shows 0
// but waits one second.
LauncherMessage queued(int seconds) {
    return status("Inserting you into the Blimmerverse... (You'll be in-game in around " + std::to_string(seconds) +
                  "s.)");
}

// Constants in one source file are initialized from top to bottom, so the texts above must stay
// ahead of the messages made from them.
const LauncherMessage kAuthingMsg = status(kAuthing);
const LauncherMessage kPromptMsg = status(kPrompt);
// Made from the bare code: this message carries no arguments.
const LauncherMessage kClearPassword = LAUNCHER_CLEAR_PASSWORD;
const LauncherMessage kExit = LAUNCHER_EXIT;
const LauncherMessage kContainedMsg = status(kContained);
const LauncherMessage kServerDown =
    error("ERR006: We're having a hard time contacting the Account Server. Try again soon!");

// The update step stands in for itself: it hands the held credentials on as the real
// one does, and stops the machine when a refused sign-in brings the player back to it.
// LaunchGame only notes what it would start the game with.
class LoginLauncher : public BMRLauncher {
public:
    using BMRLauncher::BMRLauncher;
    using BMRLauncher::connection;
    using BMRLauncher::cookie;
    using BMRLauncher::credentials;
    using BMRLauncher::gameserver;

    // Runs a whole sign-in before it returns. Both replacement states must be defined before the
    // first request, since Patch is entered right away.
    void signIn(const Credentials& typed) {
        defineState("Patch", [this](const Args&) {
            // Round 1 submits the credentials. Round 2 means that GetCredentials has accepted new
            // ones after a refusal; returning without a request ends the run there, and the count
            // of 2 is what the test looks for.
            if (++patchRounds > 1) {
                return;
            }
            // Passed by position: username, password, remember-me. The credentials are
            // dereferenced without a check, so they have to be set before Patch is requested.
            request("SubmitCredentials",
                    {Value(credentials->username), Value(credentials->password), Value(credentials->rememberMe)});
        });
        defineState("LaunchGame", [this](const Args&) { launched = true; });
        credentials = typed;
        // Set by hand so that the request for Patch is made from GetCredentials, the state a
        // refused sign-in also comes back through.
        state_ = "GetCredentials";
        request("Patch");
    }

    int patchRounds = 0;
    bool launched = false;
};

// Launched: LaunchGame was reached. AskedAgain: the player had to enter credentials anew. Off: the
// machine shut down after an error and an exit message. Contained: the failure became a status
// text, and the machine neither launched, nor asked again, nor went to Off.
enum class Outcome { Launched, AskedAgain, Off, Contained };

// Rows are written with designated initializers, which must follow the order of declaration, so
// place a new field with care. Each field has a default, and a row names just what differs from
// it.
struct SignIn {
    const char* name = "";
    // The default name and password contain a space, an ampersand, an equals sign and non-ASCII
    // letters, so rows that keep them also test the form encoding.
    Credentials typed{"jo \xC3\xBC", "p&ss=w\xC3\xB6rd", true};
    // What the lookup returns for the typed name. If it equals the typed password, the cookie is
    // posted; if it differs or is absent, the password is.
    std::optional<std::string> savedCookie = std::nullopt;
    // Server answers in the order they are used, one for each POST.
    std::vector<Action> script = {};
    std::vector<Reply> dialogAnswers = {};  // what the player does in the two-step dialog
    // The client is given the certificate of a different authority from the one behind the server.
    bool untrusted = false;
    // The client is sent to a port on which connections are refused.
    bool nothingListens = false;
    // Cuts the reply limit from ten seconds to one, for rows whose server stops answering.
    bool shortReplyLimit = false;
    // Expectations
    std::vector<LauncherMessage> messages = {};
    std::vector<std::string> posts = {};  // bodies, in the order the server saw them
    Outcome outcome = Outcome::Launched;
    // This and the game server are compared for launched rows alone; elsewhere they may stay
    // empty.
    std::string playCookie = {};
    std::string gameserver = {};
    // Whole seconds, one entry for each wait.
    std::vector<long> sleeps = {};
};

// GoogleTest finds this by name and prints the row's name on a failure; otherwise it would dump
// the object's bytes.
void PrintTo(const SignIn& s, std::ostream* os) { *os << s.name; }

// Form encoding of the default credentials: the space becomes +, the two bytes of the u-umlaut
// become %C3%BC, the ampersand %26 and the equals sign %3D.
const std::string kPasswordPost = "username=jo+%C3%BC&password=p%26ss%3Dw%C3%B6rd&persistent=true";

int portWithNoListener() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system picks a free one; getsockname() then reads back
    // which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // Bound, never listened: connecting is refused. Kept open, so that no server of a test
    // running beside this one can be given the port meanwhile.
    static std::vector<int> kept;
    kept.push_back(fd);
    // The socket address holds the port in network byte order.
    return ntohs(addr.sin_port);
}

class Login : public ::testing::TestWithParam<SignIn> {
protected:
    // Runs once for the whole suite, before the first row.
    static void SetUpTestSuite() { net::globalInit(); }
};

// Queues the player's replies, runs the sign-in to its end, then compares messages, final state,
// waits and requests with the row. Messages are compared as a complete sequence, so one too many
// fails just as a missing one does.
TEST_P(Login, SendsTheMessagesAndPostsItShould) {
    const SignIn& s = GetParam();
    test::TestCA ca;
    // Nothing is issued from this authority. It serves as the wrong trust root in the untrusted
    // row.
    test::TestCA otherCa;
    ScriptedTlsServer server(ca, s.script);

    // The server is started for each row, even when the client is pointed at the port without a
    // listener.
    Endpoints endpoints{"https://127.0.0.1",
                        "127.0.0.1",
                        s.nothingListens ? portWithNoListener() : server.port(),
                        "https://127.0.0.1",
                        "https://127.0.0.1",
                        "https://status.test",
                        s.untrusted ? otherCa.caCertPath() : ca.caCertPath()};
    Environment env;
    env.systemName = "linux";
    env.patcherBase = "./";
    const Settings settings = Settings::make(endpoints, env);
    const Localizer localizer(settings.endpoints.statusUrl);
    std::ostringstream console;
    LauncherContext context{settings, localizer, console};
    std::vector<std::string> cookieAskedFor;
    context.lookupCookie = [&](const std::string& username) {
        // Recorded to show that the cookie is looked up exactly once per sign-in, also when queue
        // rounds or a two-step code add further POSTs.
        cookieAskedFor.push_back(username);
        return s.savedCookie;
    };
    std::vector<long> sleeps;
    // Notes the wait without waiting, so a queue of 30 seconds costs the test no time. 12000 ms is
    // recorded as 12.
    context.sleep = [&](std::chrono::milliseconds wait) { sleeps.push_back(static_cast<long>(wait.count() / 1000)); };
    context.loginConnectTimeout = std::chrono::seconds(5);
    // Real time, unlike the faked sleep: a row with a silent server takes about as long as this
    // limit.
    context.loginReplyTimeout = s.shortReplyLimit ? std::chrono::milliseconds(1000) : std::chrono::seconds(10);

    // Named from the launcher's side, the reverse of the window's: replies go in, messages come
    // out.
    ReplyQueue input;
    MessageQueue output;
    // Order matters. The two-step dialog takes the first reply and GetCredentials the next, so the
    // dialog's answers go in ahead of the new credentials.
    for (const Reply& answer : s.dialogAnswers) {
        input.put(answer);
    }
    // Differs from what the rows type, so finding it in the launcher proves that the first
    // credentials were replaced.
    const Credentials again{"next", "try", false};
    // Queued for each row, since a refusal without it would leave the launcher waiting. A launched
    // row leaves it unread.
    input.put(Reply{again});

    LoginLauncher launcher(input, output, context);
    launcher.signIn(s.typed);

    const auto messages = test::drain(output);
    EXPECT_EQ(messages, s.messages) << test::describe(messages);
    EXPECT_EQ(cookieAskedFor, std::vector<std::string>{s.typed.username});

    switch (s.outcome) {
        case Outcome::Launched:
            EXPECT_TRUE(launcher.launched);
            EXPECT_EQ(launcher.cookie, s.playCookie);
            EXPECT_EQ(launcher.gameserver, s.gameserver);
            // Equality with the typed credentials also shows that the spare reply was not
            // consumed.
            EXPECT_EQ(launcher.credentials, s.typed) << "LaunchGame still needs the credentials";
            EXPECT_EQ(launcher.connection, nullptr) << "the connection closes once its reply is read";
            break;
        case Outcome::AskedAgain:
            // GetCredentials waited for the player: the held credentials had been cleared.
            EXPECT_EQ(launcher.patchRounds, 2);
            EXPECT_EQ(launcher.credentials, again);
            break;
        case Outcome::Off:
            EXPECT_EQ(launcher.state(), "Off");
            EXPECT_EQ(launcher.credentials, s.typed);
            break;
        case Outcome::Contained:
            EXPECT_FALSE(launcher.launched);
            // One round means that the player was not sent back to enter credentials.
            EXPECT_EQ(launcher.patchRounds, 1);
            EXPECT_NE(launcher.state(), "Off");
            break;
    }
    EXPECT_EQ(sleeps, s.sleeps);

    const auto requests = server.requests();
    std::vector<std::string> bodies;
    for (const auto& r : requests) {
        bodies.push_back(r.body);
        // The password and cookie POSTs carry HEADERS; the two-step and queue POSTs only the
        // content type. Nothing else but what HTTP needs for the request itself.
        const bool first = r.body.rfind("username=", 0) == 0 || r.body.rfind("cookie=", 0) == 0;
        // The head is compared as one string. A changed order fails, and so does an additional
        // header such as the Accept line libcurl adds by default.
        const std::string expectedHead =
            "POST /api/login?format=json HTTP/1.1\r\n"
            "Host: 127.0.0.1:" +
            std::to_string(server.port()) +
            "\r\n"
            "Content-type: application/x-www-form-urlencoded\r\n" +
            (first ? "User-Agent: GlimLauncher/1.5.6 (linux)\r\n" : "") +
            "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n";
        EXPECT_EQ(r.head, expectedHead);
    }
    // Checks number, order and encoding together. For rows without expected posts it shows that
    // nothing was sent.
    EXPECT_EQ(bodies, s.posts);
    if (s.untrusted) {
        // The refusal must come during the TLS handshake, before a request could carry the
        // password.
        EXPECT_EQ(server.handshakes(), 0);
    }
    // In the cookie rows the typed password is the saved cookie, so this covers the cookie as
    // well.
    EXPECT_EQ(console.str().find(s.typed.password), std::string::npos) << "a secret reached the console";
}

// Builds the table, grouped by the kind of answer the server gives. A row's expected messages
// start with the contact status, which is sent before a connection is tried.
std::vector<SignIn> signIns() {
    const std::string partial = R"({"success": "partial", "responseToken": "T1", "banner": "Code from your app"})";
    const std::string accepted = R"({"success": "true", "cookie": "PLAY", "gameserver": "gs.test:6667"})";
    std::vector<SignIn> list;
    const auto add = [&list](SignIn s) { list.push_back(std::move(s)); };
    // Fills in what the `accepted` reply leads to. Its cookie and server must match that reply, or
    // all rows built with this fail.
    const auto launchedWithPlay = [](SignIn s) {
        s.outcome = Outcome::Launched;
        s.playCookie = "PLAY";
        s.gameserver = "gs.test:6667";
        return s;
    };

    // Password and cookie
    add(launchedWithPlay({.name = "passwordAccepted",
                          .script = {ScriptedTlsServer::json(accepted)},
                          .messages = {kAuthingMsg},
                          .posts = {kPasswordPost}}));
    // "OLD" is not what was typed, so the password is posted. Missing fields in an accepted reply
    // are replaced by the two fixed texts expected here.
    add({.name = "passwordAcceptedWithoutCookieOrServer_savedCookieDiffers",
         .typed = {"jo", "pw", false},
         .savedCookie = "OLD",
         .script = {ScriptedTlsServer::json(R"({"success": "true"})")},
         .messages = {kAuthingMsg},
         .posts = {"username=jo&password=pw&persistent=false"},
         .playCookie = "NoCookieGiven",
         .gameserver = "NoServerGiven"});
    // After a refused password the field is cleared between the error and the prompt; the server's
    // banner replaces the standard text.
    add({.name = "passwordRefusedWithBanner",
         .script = {ScriptedTlsServer::json(R"({"success": "false", "banner": "Wrong password."})")},
         .messages = {kAuthingMsg, error("Wrong password."), kClearPassword, kPromptMsg},
         .posts = {kPasswordPost},
         .outcome = Outcome::AskedAgain});
    // A missing success field counts as "false", and without a banner the standard text is shown.
    add({.name = "emptyObjectIsARefusal",
         .script = {ScriptedTlsServer::json("{}")},
         .messages = {kAuthingMsg, error(kInvalidLogin), kClearPassword, kPromptMsg},
         .posts = {kPasswordPost},
         .outcome = Outcome::AskedAgain});
    // On the cookie road the posted cookie goes to the game; the one in the reply ("OTHER") is
    // ignored. The characters +, / and = are sent as %2B, %2F and %3D.
    add({.name = "cookieAccepted_postedCookieIsPlayed",
         .typed = {"jo", "C00KIE+/=", true},
         .savedCookie = "C00KIE+/=",
         .script = {ScriptedTlsServer::json(R"({"success": "true", "cookie": "OTHER", "gameserver": "gs"})")},
         .messages = {kAuthingMsg},
         .posts = {"cookie=C00KIE%2B%2F%3D"},
         .playCookie = "C00KIE+/=",
         .gameserver = "gs"});
    // No clear-password message here, in contrast to a refused password.
    add({.name = "cookieRefused_passwordFieldKept",
         .typed = {"jo", "C00KIE", true},
         .savedCookie = "C00KIE",
         .script = {ScriptedTlsServer::json(R"({"success": "false", "banner": "Session expired."})")},
         .messages = {kAuthingMsg, error("Session expired."), kPromptMsg},
         .posts = {"cookie=C00KIE"},
         .outcome = Outcome::AskedAgain});
    // The cookie road insists on a game server, where the password road falls back to a fixed
    // text.
    add({.name = "cookieAcceptedWithoutGameserverIsRefused",
         .typed = {"jo", "C00KIE", true},
         .savedCookie = "C00KIE",
         .script = {ScriptedTlsServer::json(R"({"success": "true", "cookie": "X"})")},
         .messages = {kAuthingMsg, error(kInvalidLogin), kPromptMsg},
         .posts = {"cookie=C00KIE"},
         .outcome = Outcome::AskedAgain});
    // The success field is compared as text: the JSON value true is not the string "true". On the
    // cookie road that means a refusal with the standard text.
    add({.name = "cookieWithJsonTrueIsRefused",
         .typed = {"jo", "C00KIE", true},
         .savedCookie = "C00KIE",
         .script = {ScriptedTlsServer::json(R"({"success": true, "gameserver": "gs"})")},
         .messages = {kAuthingMsg, error(kInvalidLogin), kPromptMsg},
         .posts = {"cookie=C00KIE"},
         .outcome = Outcome::AskedAgain});
    const LauncherMessage invalidResp = error(
        "ERR003: We recieved an invalid response when trying to log you in. If the problem persists, please "
        "contact Blimmerton Support.");
    // The same JSON true on the password road counts as an unknown outcome: another error, and the
    // password field is not cleared.
    add({.name = "passwordWithJsonTrueIsNoKnownOutcome",
         .script = {ScriptedTlsServer::json(R"({"success": true, "cookie": "PLAY"})")},
         .messages = {kAuthingMsg, invalidResp, kPromptMsg},
         .posts = {kPasswordPost},
         .outcome = Outcome::AskedAgain});
    add({.name = "unknownSuccessValue",
         .script = {ScriptedTlsServer::json(R"({"success": "maybe"})")},
         .messages = {kAuthingMsg, invalidResp, kPromptMsg},
         .posts = {kPasswordPost},
         .outcome = Outcome::AskedAgain});

    // Two-step code
    add(launchedWithPlay({.name = "codeEntered",
                          .script = {ScriptedTlsServer::json(partial), ScriptedTlsServer::json(accepted)},
                          .dialogAnswers = {Reply{std::string("123 456")}},
                          .messages = {kAuthingMsg, status(""), askCode("Code from your app"), kAuthingMsg},
                          .posts = {kPasswordPost, "appToken=123+456&authToken=T1"}}));
    // An empty code is still an answer and is posted as such. Without a banner the dialog's prompt
    // is empty.
    add(launchedWithPlay({.name = "emptyCodeAndNoBanner",
                          .script = {ScriptedTlsServer::json(R"({"success": "partial", "responseToken": "T2"})"),
                                     ScriptedTlsServer::json(accepted)},
                          .dialogAnswers = {Reply{std::string()}},
                          .messages = {kAuthingMsg, status(""), askCode(""), kAuthingMsg},
                          .posts = {kPasswordPost, "appToken=&authToken=T2"}}));
    // The monostate reply stands for a cancelled dialog, which differs from an empty code: no
    // second POST is made, and the player returns to the prompt without an error.
    add({.name = "codeDialogCancelled",
         .script = {ScriptedTlsServer::json(partial)},
         .dialogAnswers = {Reply{std::monostate{}}},
         .messages = {kAuthingMsg, status(""), askCode("Code from your app"), kPromptMsg},
         .posts = {kPasswordPost},
         .outcome = Outcome::AskedAgain});
    // The missing token is noticed before the player is asked for a code, so the banner is not
    // shown, and the launcher exits.
    add({.name = "partialWithoutToken",
         .script = {ScriptedTlsServer::json(R"({"success": "partial", "banner": "Code?"})")},
         .messages = {kAuthingMsg, error("ERR005: Cannot input Two-Step Login code while there is no token!"), kExit},
         .posts = {kPasswordPost},
         .outcome = Outcome::Off});

    // Login queue
    const auto queueThenAccepted = [&](const char* name, const std::string& delayed, int shown, long slept) {
        // Shown and slept seconds are separate parameters because they differ when the eta is 0.
        // The token "Q 1" must come back encoded as Q+1.
        return launchedWithPlay({.name = name,
                                 .script = {ScriptedTlsServer::json(delayed), ScriptedTlsServer::json(accepted)},
                                 .messages = {kAuthingMsg, queued(shown)},
                                 .posts = {kPasswordPost, "queueToken=Q+1"},
                                 .sleeps = {slept}});
    };
    add(queueThenAccepted("etaZeroWaitsOneSecond", R"({"success": "delayed", "eta": 0, "queueToken": "Q 1"})", 0, 1));
    // Cut, not rounded: 12.7 is shown and waited as 12.
    add(queueThenAccepted("etaFractionCut", R"({"success": "delayed", "eta": 12.7, "queueToken": "Q 1"})", 12, 12));
    // An eta sent as a string is read like a number.
    add(queueThenAccepted("etaAsText", R"({"success": "delayed", "eta": "30", "queueToken": "Q 1"})", 30, 30));
    // Without an eta, five seconds are assumed.
    add(queueThenAccepted("etaMissing", R"({"success": "delayed", "queueToken": "Q 1"})", 5, 5));
    // Each round must send the token of the latest reply, A and then B, and wait by that reply's
    // eta.
    add(launchedWithPlay(
        {.name = "twoQueueRounds",
         .script = {ScriptedTlsServer::json(R"({"success": "delayed", "eta": 3, "queueToken": "A"})"),
                    ScriptedTlsServer::json(R"({"success": "delayed", "eta": "4", "queueToken": "B"})"),
                    ScriptedTlsServer::json(accepted)},
         .messages = {kAuthingMsg, queued(3), queued(4)},
         .posts = {kPasswordPost, "queueToken=A", "queueToken=B"},
         .sleeps = {3, 4}}));
    // The queue message goes out before the token is missed, but no wait follows: the expected
    // sleeps stay empty.
    add({.name = "delayedWithoutQueueToken",
         .script = {ScriptedTlsServer::json(R"({"success": "delayed", "eta": 2})")},
         .messages = {kAuthingMsg, queued(2), error("ERR007: Attempted to delay login without a queue token!"), kExit},
         .posts = {kPasswordPost},
         .outcome = Outcome::Off});
    // "soon" cannot be read as a number, so the sign-in fails before a queue message is sent.
    add({.name = "etaNotAWholeNumber",
         .script = {ScriptedTlsServer::json(R"({"success": "delayed", "eta": "soon", "queueToken": "Q"})")},
         .messages = {kAuthingMsg, kContainedMsg},
         .posts = {kPasswordPost},
         .outcome = Outcome::Contained});

    // Replies that are no login reply
    add({.name = "status500",
         .script = {ScriptedTlsServer::reply(500, "oops")},
         .messages = {kAuthingMsg, error("ERR002: Non-OK (500) response received when authenticating."), kPromptMsg},
         .posts = {kPasswordPost},
         .outcome = Outcome::AskedAgain});
    // For replies treated as an account server that is out of reach. The player gets the error and
    // the prompt, and the password field keeps its text.
    const auto serverDown = [&](const char* name, Action action) {
        return SignIn{.name = name,
                      .script = {std::move(action)},
                      .messages = {kAuthingMsg, kServerDown, kPromptMsg},
                      .posts = {kPasswordPost},
                      .outcome = Outcome::AskedAgain};
    };
    // The body claims success, yet the status code decides.
    add(serverDown("status503", ScriptedTlsServer::reply(503, R"({"success": "true"})")));
    // The connection closes after the request without a single byte. Compare the reset row below,
    // which ends differently.
    add(serverDown("emptyReply", ScriptedTlsServer::closeSilently()));
    add(serverDown("notHttp", ScriptedTlsServer::raw("SSH-2.0-OpenSSH_9.2\r\n\r\n")));
    // The status code is not a number, so the reply is not accepted as HTTP even though headers
    // and body follow.
    add(serverDown("malformedStatusLine", ScriptedTlsServer::raw("HTTP/1.1 2x0 Fine\r\nContent-Length: 2\r\n\r\n{}")));
    {
        SignIn s = serverDown("neverAnswers", ScriptedTlsServer::hang());
        s.shortReplyLimit = true;
        add(s);
    }
    {
        // The status line and part of the body, then nothing: the host stopped answering.
        SignIn s = serverDown("stallsAfterStatusLine",
                              ScriptedTlsServer::hang("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"succ"));
        // Shows that the limit covers the whole reply: 6 of the 40 promised bytes arrive, and the
        // result is the same as if none had.
        s.shortReplyLimit = true;
        add(s);
    }
    // A status of 200 with an unreadable body ends the launcher, while the server-down rows above
    // return to the prompt.
    add({.name = "bodyNotJson",
         .script = {ScriptedTlsServer::json("<html>maintenance</html>")},
         .messages = {kAuthingMsg, error("ERR001: Error parsing JSON."), kExit},
         .posts = {kPasswordPost},
         .outcome = Outcome::Off});
    // 100,000 levels in 200 KB: shown as text, it overflowed the stack.
    add({.name = "bannerNestedTooDeep",
         .script = {ScriptedTlsServer::json(R"({"success": "false", "banner": )" + std::string(100000, '[') +
                                            std::string(100000, ']') + "}")},
         .messages = {kAuthingMsg, error("ERR001: Error parsing JSON."), kExit},
         .posts = {kPasswordPost},
         .outcome = Outcome::Off});
    // 12 of the 50 promised bytes arrive. What has been received is still parsed and fails as
    // JSON, unlike the stalled reply, which runs into the time limit.
    add({.name = "bodyCutShort",
         .script = {ScriptedTlsServer::raw("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"success\": ")},
         .messages = {kAuthingMsg, error("ERR001: Error parsing JSON."), kExit},
         .posts = {kPasswordPost},
         .outcome = Outcome::Off});
    // Valid JSON, but not an object: it gets past the parser and fails when the fields are read,
    // hence a contained failure and no parse error.
    add({.name = "jsonArray",
         .script = {ScriptedTlsServer::json(R"([{"success": "true"}])")},
         .messages = {kAuthingMsg, kContainedMsg},
         .posts = {kPasswordPost},
         .outcome = Outcome::Contained});

    // No reply at all
    add({.name = "untrustedCertificate",
         .untrusted = true,
         .messages = {kAuthingMsg, kContainedMsg},
         .outcome = Outcome::Contained});
    // Neither a script nor posts are given, because no request can reach the server.
    add({.name = "connectionRefused",
         .nothingListens = true,
         .messages = {kAuthingMsg, kContainedMsg},
         .outcome = Outcome::Contained});
    // The request arrives, so its POST is expected, but the connection is then reset. That counts
    // as a contained failure, not as a server that is down.
    add({.name = "resetWhileWaiting",
         .script = {ScriptedTlsServer::reset()},
         .messages = {kAuthingMsg, kContainedMsg},
         .posts = {kPasswordPost},
         .outcome = Outcome::Contained});
    return list;
}

// The log file takes the console's text: on every road that carries a secret, the file holds
// the console's lines and none of the secrets.
TEST(LoginLog, NoSecretReachesTheLogFile) {
    // This test belongs to another suite, so the set-up of Login does not run for it.
    net::globalInit();
    // The secrets are unusual strings, so a hit in the log cannot be an ordinary word of the
    // output.
    const std::string playCookie = "PLAY-C00KIE-7f3a";
    const std::string accepted =
        R"({"success": "true", "cookie": ")" + playCookie + R"(", "gameserver": "gs.test:6667"})";
    const std::string partial = R"({"success": "partial", "responseToken": "TOKEN-91b2", "banner": "Code?"})";
    // One way through the sign-in, with the secrets that travel on it in either direction.
    struct Road {
        const char* name;
        Credentials typed;
        std::optional<std::string> savedCookie;
        std::vector<Action> script;
        std::vector<Reply> answers;
        std::vector<std::string> secrets;
    };
    const std::vector<Road> roads = {
        {"password", {"jo", "pa55-w0rd-e1c9", false}, std::nullopt, {ScriptedTlsServer::json(accepted)}, {},
         {"pa55-w0rd-e1c9", playCookie}},
        {"refused password", {"jo", "pa55-w0rd-e1c9", false}, std::nullopt,
         {ScriptedTlsServer::json(R"({"success": "false"})")}, {}, {"pa55-w0rd-e1c9"}},
        {"saved cookie", {"jo", "L0GIN-C00KIE-44d0", true}, "L0GIN-C00KIE-44d0", {ScriptedTlsServer::json(accepted)},
         {}, {"L0GIN-C00KIE-44d0", playCookie}},
        {"two-step code", {"jo", "pa55-w0rd-e1c9", false}, std::nullopt,
         {ScriptedTlsServer::json(partial), ScriptedTlsServer::json(accepted)}, {Reply{std::string("C0DE-5521")}},
         {"pa55-w0rd-e1c9", "C0DE-5521", "TOKEN-91b2", playCookie}},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        test::TestCA ca;
        ScriptedTlsServer server(ca, road.script);
        Endpoints endpoints{"https://127.0.0.1", "127.0.0.1", server.port(), "https://127.0.0.1",
                            "https://127.0.0.1", "https://status.test", ca.caCertPath()};
        Environment env;
        env.systemName = "linux";
        env.patcherBase = "./";
        const Settings settings = Settings::make(endpoints, env);
        const Localizer localizer(settings.endpoints.statusUrl);
        // A fresh directory for each road, so the file read back belongs to this sign-in.
        test::TempDir logs;
        const auto log = platform::ConsoleLog::open(logs.path().string(), "launcher",
                                                    std::chrono::system_clock::now(), 5);
        std::ostringstream screen;
        // Passes what is written to `console` on to both the screen buffer and the log file.
        platform::TeeBuffer tee(screen.rdbuf(), *log);
        std::ostream console(&tee);
        console << "Log file: " << log->path() << std::endl;
        LauncherContext context{settings, localizer, console};
        context.lookupCookie = [&road](const std::string&) { return road.savedCookie; };
        // No road contains a queue reply, so there is nothing to record.
        context.sleep = [](std::chrono::milliseconds) {};
        ReplyQueue input;
        MessageQueue output;
        for (const Reply& answer : road.answers) {
            input.put(answer);
        }
        // Read on the refused road, where the launcher asks again; the accepted roads leave it in
        // the queue.
        input.put(Reply{Credentials{"next", "try", false}});
        LoginLauncher launcher(input, output, context);
        launcher.signIn(road.typed);
        console << "Signed in: " << (launcher.launched ? "yes" : "no") << std::endl;

        // The file is read while the log is still open, so buffered lines have to be written out
        // first.
        log->flush();
        std::ifstream in(log->path(), std::ios::binary);
        std::ostringstream read;
        read << in.rdbuf();
        const std::string written = read.str();
        // Makes the search below meaningful: an empty or partial file would contain no secret
        // either. As both texts are equal, the search also covers the screen.
        EXPECT_EQ(written, screen.str()) << "the file holds the console's lines";
        for (const std::string& secret : road.secrets) {
            EXPECT_EQ(written.find(secret), std::string::npos) << secret;
        }
        // Two requests on the two-step road and one on each of the others. A sign-in that stopped
        // early would keep the log free of secrets without proving anything.
        EXPECT_EQ(server.requests().size(), road.script.size()) << "each secret was really sent";
    }
}

// The row's name becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(SignIns, Login, ::testing::ValuesIn(signIns()),
                         [](const ::testing::TestParamInfo<SignIn>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace bmr
