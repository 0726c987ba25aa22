/*
 * Runs the launcher's start() against a local TLS server and compares the messages it queues, and
 * the way it ends, with a table of scenarios. Each Scenario holds both the server's behaviour and
 * the expected outcome, and the single parameterised test turns it into routes, settings and
 * checks. One unsuitable reply is queued beforehand, so a launcher that gets as far as asking for
 * credentials stops there with a FormatError. Expected messages pass through withBase() first,
 * because the server's address is known only at run time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "common/Errors.h"
#include "launcher/LauncherUpdate.h"
#include "launcher/LauncherTestSupport.h"
#include "net/Curl.h"
#include "support/TlsServer.h"

namespace bmr {
namespace {

using test::describe;

const std::string kPrompt = "Please enter your username and password.";

LauncherMessage status(const std::string& text) { return LauncherMessage::make(LAUNCHER_STATUS, text); }

// Expected texts name the server's address as "BASE", known only once it listens.
std::vector<LauncherMessage> withBase(const std::vector<LauncherMessage>& expected, const std::string& base) {
    std::vector<LauncherMessage> out;
    for (const auto& m : expected) {
        if (m.isBare()) {
            out.push_back(m);
            continue;
        }
        // The message is rebuilt from its parts, with the type code first and the payload values
        // after it in their old order.
        std::vector<Value> items{Value(*m.typeCode())};
        for (std::size_t i = 0; i < m.payloadSize(); ++i) {
            Value v = m.payload(i);
            if (auto* text = std::get_if<std::string>(&v); text && text->rfind("BASE", 0) == 0) {
                *text = base + text->substr(4);
            }
            items.push_back(v);
        }
        out.emplace_back(std::move(items));
    }
    return out;
}

// The defaults describe a reachable, trusted server answering 200 and a launcher that goes on to
// ask for credentials, so a scenario sets only what differs.
struct Scenario {
    const char* name = "";
    std::string systemName = "linux";
    int httpStatus = 200;
    std::string body;
    bool redirect = false;      // the descriptor address answers with a redirect to the real document
    bool untrusted = false;     // the launcher trusts another CA than the server's
    bool unreachable = false;   // nothing listens at the address
    bool cutBody = false;       // the body breaks off after the status line
    // Expectations
    std::vector<LauncherMessage> messages;
    bool waitsForCredentials = true;
    bool fails = false;  // the failure leaves start() for the worker's top level
    // Whether the descriptor route is expected to be hit; it has no effect when unreachable is
    // set.
    bool fetched = true;
};

// GoogleTest calls this to show the parameter, so a failure names the scenario instead of dumping
// its bytes.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class CheckForUpdates : public ::testing::TestWithParam<Scenario> {
protected:
    static void SetUpTestSuite() { net::globalInit(); }
};

TEST_P(CheckForUpdates, SendsTheRightMessagesAndWaits) {
    const Scenario& s = GetParam();
    test::TestCA ca;
    test::TestCA otherCa;
    test::TlsServer server(ca);
    // Route handlers run on the server's threads, hence the atomic counter. Only the descriptor
    // route counts, not the target of the redirect.
    std::atomic<int> requests{0};
    std::string userAgentSeen;
    server.server().Get("/launcher/linux/bmr_launcher.json", [&](const httplib::Request& req, httplib::Response& res) {
        ++requests;
        userAgentSeen = req.get_header_value("User-Agent");
        if (s.redirect) {
            res.set_redirect("/elsewhere/descriptor.json");
            return;
        }
        res.status = s.httpStatus;
        if (s.cutBody) {
            // Announces the whole body, sends half of it and drops the connection.
            res.set_content_provider(s.body.size(), "application/json",
                                     [&s](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         sink.write(s.body.data(), s.body.size() / 2);
                                         return false;
                                     });
            return;
        }
        res.set_content(s.body, "application/json");
    });
    server.server().Get("/elsewhere/descriptor.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(s.body, "application/json");
    });
    server.start();
    // The server runs in every scenario; an unreachable one just points the launcher at port 1
    // instead.
    const std::string base = s.unreachable ? "https://localhost:1" : server.baseUrl();

    const Settings settings =
        test::settingsFor(base, s.untrusted ? otherCa.caCertPath() : ca.caCertPath(), s.systemName);
    const Localizer localizer(settings.endpoints.statusUrl);
    std::ostringstream console;
    ReplyQueue input;
    MessageQueue output;
    LauncherContext context{settings, localizer, console};
    BMRLauncher launcher(input, output, context);
    // A reply that is not a credentials triple ends the run right where it waits.
    input.put(Reply{true});

    bool failed = false;
    try {
        // This runs on the test's own thread, so the reply has to be queued already: nothing could
        // supply one while the launcher waits.
        launcher.start();
    } catch (const FormatError& e) {
        failed = true;
        // A malformed descriptor and the unsuitable reply both end in a FormatError, so the
        // message text tells them apart. Exceptions of other types are not caught here and fail
        // the test.
        const bool atCredentials = std::string(e.what()).find("credentials") != std::string::npos;
        EXPECT_EQ(atCredentials, s.waitsForCredentials) << e.what();
    }
    // When neither flag is set, as after an update notice, start() has to return normally.
    EXPECT_EQ(failed, s.fails || s.waitsForCredentials);
    const auto messages = test::drain(output);
    EXPECT_EQ(messages, withBase(s.messages, base)) << describe(messages);
    EXPECT_EQ(requests > 0, s.fetched && !s.unreachable);
    EXPECT_EQ(userAgentSeen, "") << "the descriptor request must carry no launcher header";
}

// A descriptor of the wrong shape: the handler fails before the player is asked.
Scenario failsBeforeCredentials(const char* name, std::string body) {
    // The expected end is a FormatError that does not mention credentials, after nothing but the
    // empty status.
    Scenario s;
    s.name = name;
    s.body = std::move(body);
    s.messages = {status("")};
    s.waitsForCredentials = false;
    s.fails = true;
    return s;
}

std::vector<Scenario> scenarios() {
    const std::string download = "https://www.blimmerton.example/";
    std::vector<Scenario> list;
    {
        Scenario s;
        s.name = "updateFound";
        // Versions compare piece by piece as numbers: 1.5.10 is newer than the current 1.5.6
        // because 10 exceeds 6, although it sorts lower as text. The second element shows that
        // only the first one counts.
        s.body = R"([{"version": "1.5.10", "rnotes": "Shiny", "update": "https://get.test/new"}, {"x": 1}])";
        s.messages = {status(""),
                      LauncherMessage::make(LAUNCHER_VERSION_UPDATE, std::string("1.5.10"), std::string("Shiny"),
                                            std::string("https://get.test/new")),
                      LAUNCHER_EXIT};
        s.waitsForCredentials = false;
        list.push_back(s);
    }
    {
        Scenario s;
        s.name = "updateWithoutNotesOrAddress";
        // Missing notes arrive as std::monostate, and a missing address falls back to the
        // website's root.
        s.body = R"([{"version": "2.0.0"}])";
        s.messages = {status(""),
                      LauncherMessage::make(LAUNCHER_VERSION_UPDATE, std::string("2.0.0"), std::monostate{},
                                            std::string("BASE/")),
                      LAUNCHER_EXIT};
        s.waitsForCredentials = false;
        list.push_back(s);
    }
    {
        Scenario s;
        s.name = "sameVersion";
        s.body = R"([{"version": "1.5.6"}])";
        s.messages = {status(""), status(kPrompt)};
        list.push_back(s);
    }
    {
        Scenario s;
        s.name = "noVersionMember";
        s.body = R"([{"rnotes": "none"}])";
        s.messages = {status(""), status(kPrompt)};
        list.push_back(s);
    }
    {
        Scenario s;
        s.name = "unreachable";
        s.unreachable = true;
        // The failure text takes the place of the prompt, yet the launcher still goes on to wait
        // for credentials.
        s.messages = {status(""), status("Unable to check for Launcher Updates")};
        list.push_back(s);
    }
    {
        Scenario s;
        s.name = "notFound";
        s.httpStatus = 404;
        s.body = "missing";
        s.messages = {status(""), status("Unable to check for Launcher Updates")};
        list.push_back(s);
    }
    {
        Scenario s;
        s.name = "untrustedCertificate";
        s.untrusted = true;
        s.fetched = false;  // the handshake fails before any request
        s.messages = {status(""), status("Unable to check for Launcher Updates")};
        list.push_back(s);
    }
    {
        Scenario s;
        s.name = "notJson";
        s.body = "<html>maintenance</html>";
        s.messages = {status(""), LauncherMessage::make(LAUNCHER_ERROR, std::string("ERR001: Error parsing JSON.")),
                      status(kPrompt)};
        list.push_back(s);
    }
    {
        Scenario s;
        s.name = "rnotesNestedTooDeep";
        // The brackets balance, so it is the depth alone that makes this a parsing error. The
        // newer version in front of them must not be announced.
        s.body = R"([{"version": "9.0.0", "rnotes": )" + std::string(100000, '[') + std::string(100000, ']') + "}]";
        s.messages = {status(""), LauncherMessage::make(LAUNCHER_ERROR, std::string("ERR001: Error parsing JSON.")),
                      status(kPrompt)};
        list.push_back(s);
    }
    {
        Scenario s;
        s.name = "bodyBrokenOff";
        s.body = R"([{"version": "9.0.0", "rnotes": "a long enough release note"}])";
        // The complete body would announce an update; cut in half it counts as unparsable, not as
        // a failed check.
        s.cutBody = true;
        s.messages = {status(""), LauncherMessage::make(LAUNCHER_ERROR, std::string("ERR001: Error parsing JSON.")),
                      status(kPrompt)};
        list.push_back(s);
    }
    {
        Scenario s;
        s.name = "redirectFollowed";
        s.redirect = true;
        s.body = R"([{"version": "1.6.0", "rnotes": "R"}])";
        s.messages = {status(""),
                      LauncherMessage::make(LAUNCHER_VERSION_UPDATE, std::string("1.6.0"), std::string("R"),
                                            std::string("BASE/")),
                      LAUNCHER_EXIT};
        s.waitsForCredentials = false;
        list.push_back(s);
    }
    list.push_back(failsBeforeCredentials("jsonObject", R"({"version": "9.9.9"})"));
    list.push_back(failsBeforeCredentials("emptyArray", "[]"));
    {
        Scenario s;
        s.name = "lettersPastTheDecidingPiece";
        // The second piece settles it, 4 being less than 5, so the x is never converted to a
        // number.
        s.body = R"([{"version": "1.4.x"}])";
        s.messages = {status(""), status(kPrompt)};
        list.push_back(s);
    }
    // Here 1 and 5 match the current version, so the comparison reaches the x and fails on it.
    list.push_back(failsBeforeCredentials("lettersWhereTheComparisonReaches", R"([{"version": "1.5.x"}])"));
    {
        Scenario s;
        s.name = "windowsAsksNothing";
        s.systemName = "win32";
        // The newer version is bait: on win32 the descriptor is never requested, so no update may
        // be reported.
        s.body = R"([{"version": "9.0.0"}])";
        s.fetched = false;
        s.messages = {status(""), status(kPrompt)};
        list.push_back(s);
    }
    return list;
}

// Scenario names become test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Launcher, CheckForUpdates, ::testing::ValuesIn(scenarios()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace bmr
