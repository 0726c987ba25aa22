// The worker's whole play cycle against the demo service: real TLS, a real patch
// run, real sign-ins and a real game process (a script that records what it got).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "launcher/LauncherTestSupport.h"
#include "net/Curl.h"
#include "platform/Process.h"
#include "savedlogins/SavedLoginsStore.h"
#include "savedlogins/TestSupport.h"
#include "support/Child.h"
#include "support/ServiceProcess.h"
#include "support/TestCA.h"

namespace bmr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// play() waits for this text as well as the assertions comparing against it, so it must match the
// launcher's wording exactly. If it differed, the prompt after a retry would not be recognised.
const std::string kPrompt = "Please enter your username and password.";
// Ends the message loop in play() when the worker gives up. The address inside it has to be the
// status URL that play() puts in its endpoints.
const std::string kFailed = "Uh oh! The update check failed. Check https://status.test for more information.";

// Records the three variables (or "unset") and ends as GAME_EXIT asks: a number, or
// "signal:N" to die by that signal.
const char* kGameScript = R"(#!/bin/sh
for v in BMR_PLAYCOOKIE BMR_GAMESERVER BMR_PERSISTCOOKIE; do
  eval "set=\${$v+x}"
  if [ -n "$set" ]; then eval "echo $v=\$$v"; else echo "$v unset"; fi
done >> game-record.txt
case "$GAME_EXIT" in
  signal:*) kill -"${GAME_EXIT#signal:}" $$ ;;
esac
exit "${GAME_EXIT:-0}"
)";

LauncherMessage status(const std::string& text) { return LauncherMessage::make(LAUNCHER_STATUS, text); }

// A file that cannot be opened gives an empty string rather than an error, so the record of a game
// that never ran reads as "".
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One service process is shared by the whole suite, while each test gets its own installation,
// console and credential store because gtest builds a new fixture object per test. Tests that care
// about the service's output therefore compare before and after.
class PlayCycle : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        net::globalInit();
        // Port 0 leaves the choice of port to the service, which reports it on its ready line.
        // Hence the wait below before any URL can be built.
        service_ = new test::ServiceProcess(BMR_DEMO_SERVICE, {"--state-dir", BMR_DEMO_TEST_STATE, "--port", "0"});
        const std::smatch ready = service_->waitFor(std::regex(R"(^ready (https://localhost:(\d+))$)"));
        ASSERT_FALSE(ready.empty()) << service_->console();
        // Group 1 is the whole base URL and group 2, nested in it, is the port alone: a ready line
        // ending in localhost:43121 gives port_ 43121.
        baseUrl_ = new std::string(ready[1].str());
        port_ = std::stoi(ready[2].str());
    }
    static void TearDownTestSuite() {
        delete service_;
        delete baseUrl_;
    }

    void SetUp() override {
        game_ = install_.file("game.sh");
        // The temporary stream is closed at the end of this statement, so the script is completely
        // on disk before the next process is given its path.
        std::ofstream(game_) << kGameScript;
        // A second, short-lived run of the service binary fills the installation directory and
        // exits. wait() must return 0 before a test may use install_.
        test::ServiceProcess prepare(BMR_DEMO_SERVICE, {"--state-dir", BMR_DEMO_TEST_STATE, "--prepare-install",
                                                        install_.path(), "--engine", game_});
        ASSERT_EQ(prepare.wait(), 0) << prepare.console();
        ASSERT_TRUE(fs::exists(install_.file("BMREngine")));
    }

    // Runs the worker from start, answering as the window would: credentials first,
    // then each reply in `answers` whenever the worker asks (retry question), and a
    // reply that is no credentials triple once it waits for the player again, which
    // ends the run through failure containment.
    std::vector<LauncherMessage> play(const Credentials& credentials, const std::string& gameExit,
                                      std::vector<Reply> answers = {}, const std::string& mirrorsUrl = "") {
        // A given mirrorsUrl replaces the three content URLs, while host and port stay those of
        // the running service. A sign-in attempted after a failed patch would thus still reach it
        // and be counted.
        const std::string content = mirrorsUrl.empty() ? *baseUrl_ : mirrorsUrl;
        Endpoints endpoints{content, "localhost", port_, content, content, "https://status.test",
                            std::string(BMR_DEMO_TEST_STATE) + "/tls/ca.pem"};
        Environment env;
        env.systemName = "linux";
        // Unless a test sets patcherBase_, the base is the absolute installation path, which does
        // not depend on the current directory.
        env.patcherBase = patcherBase_.value_or(install_.path());
        const Settings settings = Settings::make(endpoints, env);
        const Localizer localizer(settings.endpoints.statusUrl);
        SavedLoginsStore store(settings.UsernameStore, &keyring_, console_);
        store.get_saved_logins();
        LauncherContext context{settings, localizer, console_, &store};
        // Caps each wait the launcher asks for: a 5 second pause takes 20 ms, and a 5 ms one stays
        // at 5 ms.
        context.sleep = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(std::min(wait, 20ms)); };
        // The stale BMR_PERSISTCOOKIE stands for a value inherited from the launcher's own
        // environment. The game must see 1 when the login is remembered and no such variable when
        // it is not, never "stale".
        context.baseEnvironment = {"PATH=/usr/bin:/bin", "GAME_EXIT=" + gameExit, "BMR_PERSISTCOOKIE=stale"};

        ReplyQueue input;
        MessageQueue output;
        input.put(credentials);
        // The current directory belongs to the whole process, and the worker thread changes it
        // when it starts the game. It is kept here and put back after the join, so that later
        // tests are not affected.
        const auto cwd = fs::current_path();
        // The lambda captures the queues and the context by reference, so the thread has to be
        // joined before this function returns and they are destroyed.
        std::thread worker([&] {
            platform::setCurrentThreadName("Launcher-Thread");
            run_launcher(input, output, context);
        });
        std::vector<LauncherMessage> messages;
        // The patch run discards what the window has not taken yet: take as they come.
        for (auto deadline = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < deadline;) {
            auto m = output.tryTake();
            if (!m) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            messages.push_back(*m);
            if (m->typeCode() == LAUNCHER_PLAY_RETRY) {
                // Once the prepared answers are used up, an empty Reply is sent, which counts as
                // no retry. A test with no answers therefore ends at its first retry question.
                input.put(answers.empty() ? Reply{} : answers.front());
                if (!answers.empty()) {
                    answers.erase(answers.begin());
                }
            }
            // Three messages show that the worker is back at the player: the prompt, the order to
            // clear the password, and the play-again text. After exit code 19 the status names the
            // player and matches none of these, so the clear-password message that follows it
            // triggers the reply.
            const bool waitsAgain = *m == status(kPrompt) || m->typeCode() == LAUNCHER_CLEAR_PASSWORD ||
                                    *m == LauncherMessage::make(LAUNCHER_STATUS, localizer["GUI_PlayAgain"]);
            // The size check skips the opening prompt, for which the credentials are already
            // queued. One ending can match twice, as when clear-password is followed by
            // play-again; the second reply then just stays in the queue.
            if (waitsAgain && messages.size() > 3) {
                input.put(Reply{std::string("end of test")});
            }
            // Both are last messages of a run: the failed status after failure containment, and
            // exit after a declined retry.
            if (*m == status(kFailed) || m->typeCode() == LAUNCHER_EXIT) {
                break;
            }
        }
        worker.join();
        fs::current_path(cwd);
        // The worker may still have posted something between the message that ended the loop and
        // its own end. After the join nothing more can arrive, so one pass empties the queue.
        while (auto m = output.tryTake()) {
            messages.push_back(*m);
        }
        // Read back after the worker has ended, so tests see what the run left in the store and
        // not what it held at the start.
        savedUsers_ = store.get_saved_logins();
        return messages;
    }

    // What the window sees from the end of the patch step on, without the progress.
    static std::vector<LauncherMessage> afterPatch(const std::vector<LauncherMessage>& all) {
        // A progress value of -1 marks the end of a patch run, and the code below uses it as the
        // divider.
        const LauncherMessage hideBar = LauncherMessage::make(LAUNCHER_PROGRESS, std::int64_t{-1});
        std::vector<LauncherMessage> out;
        bool seen = false;
        for (const auto& m : all) {
            if (m == hideBar) {
                seen = true;
                // Starting over at each marker leaves the messages of the last cycle. With two
                // patch runs, as after a retry, the first sign-in and game are dropped and the
                // result begins at the second sign-in. Without any marker the result is empty.
                out.clear();
                continue;
            }
            if (seen && m.typeCode() != LAUNCHER_PROGRESS) {
                out.push_back(m);
            }
        }
        return out;
    }

    std::string cookieOf(const std::vector<LauncherMessage>& messages) {
        for (const auto& m : messages) {
            if (m.typeCode() == LAUNCHER_SAVE_USER) {
                // The message carries the user name as payload 0 and the cookie as payload 1. The
                // first such message wins, and a run that saved nothing gives an empty string.
                return std::get<std::string>(m.payload(1));
            }
        }
        return {};
    }

    // The script appends to a relative path, so finding the record here also shows that the game
    // was started with the installation as its current directory.
    std::string record() { return readText(install_.file("game-record.txt")); }
    // Counts matches in everything the shared service has printed since the suite began, including
    // earlier tests. Callers must take the difference of two calls.
    int passwordLogins() {
        const std::string all = service_->console();
        int n = 0;
        // Moving one character past the start of each match keeps find() from returning the same
        // one forever.
        for (std::size_t at = 0; (at = all.find("password login of \"player\"", at)) != std::string::npos; ++at) {
            ++n;
        }
        return n;
    }

    static test::ServiceProcess* service_;
    static std::string* baseUrl_;
    static int port_;
    test::TempDir install_;
    std::optional<std::string> patcherBase_;  // PATCHER_BASE when not the installation's absolute path
    std::string game_;
    std::ostringstream console_;
    test::FakeCredentialStore keyring_;
    SavedLogins savedUsers_;
};

test::ServiceProcess* PlayCycle::service_ = nullptr;
std::string* PlayCycle::baseUrl_ = nullptr;
int PlayCycle::port_ = 0;

const LauncherMessage kAuthing = LauncherMessage::make(LAUNCHER_STATUS, std::string("Contacting the Blimmer Council..."));
const LauncherMessage kFarewell = LauncherMessage::make(LAUNCHER_STATUS, std::string("Have Fun!"));
const LauncherMessage kPlayAgain =
    LauncherMessage::make(LAUNCHER_STATUS, std::string("Hope you had fun in Blimmerton. Come back soon!"));

TEST_F(PlayCycle, RememberedLoginPlaysSavesAndKeepsThePassword) {
    const auto messages = play({"player", "blimmer", true}, "0");
    const std::string cookie = cookieOf(messages);
    ASSERT_FALSE(cookie.empty()) << test::describe(messages);
    EXPECT_EQ(afterPatch(messages),
              (std::vector<LauncherMessage>{kAuthing, LauncherMessage::make(LAUNCHER_SAVE_USER, std::string("player"), cookie),
                                            kFarewell, LAUNCHER_HIDE, LAUNCHER_SHOW, LAUNCHER_ENABLE_CONTROLS, kPlayAgain,
                                            status(kFailed)}))
        << test::describe(messages);
    // The cookie the game receives must equal the one sent to the window, and the inherited
    // BMR_PERSISTCOOKIE must have been replaced by 1.
    EXPECT_EQ(record(), "BMR_PLAYCOOKIE=" + cookie + "\nBMR_GAMESERVER=127.0.0.1:7198\nBMR_PERSISTCOOKIE=1\n");
    EXPECT_EQ(keyring_.entry("player"), cookie);
    ASSERT_TRUE(savedUsers_.pairs.contains("player"));
    // The user stays listed, but without a value next to the name; the cookie itself was found in
    // keyring_ above.
    EXPECT_EQ(savedUsers_.pairs.get("player"), std::nullopt) << "the cookie lives in the credential store";
    // The patch run brought the installation up to date before the sign-in.
    EXPECT_TRUE(fs::exists(install_.file("BlimmertonData/maps/harbor.bmr")));
    EXPECT_EQ(console_.str().find("blimmer\n"), std::string::npos);
}

TEST_F(PlayCycle, LoginThatCannotBeSavedIsLoggedAndTheGameStillStarts) {
    fs::create_directory(install_.file(".users"));  // in the way of every save
    const auto messages = play({"player", "blimmer", true}, "0");
    EXPECT_NE(std::find(messages.begin(), messages.end(), LauncherMessage(LAUNCHER_HIDE)), messages.end())
        << test::describe(messages);
    EXPECT_NE(console_.str().find("Error: Could not save the login of player.\n"), std::string::npos) << console_.str();
}

TEST_F(PlayCycle, LoginNotRememberedClearsThePasswordAndHandsNoPersistFlag) {
    const auto messages = play({"player", "blimmer", false}, "0");
    EXPECT_EQ(afterPatch(messages),
              (std::vector<LauncherMessage>{kAuthing, kFarewell, LAUNCHER_HIDE, LAUNCHER_SHOW, LAUNCHER_ENABLE_CONTROLS,
                                            LAUNCHER_CLEAR_PASSWORD, kPlayAgain, status(kFailed)}))
        << test::describe(messages);
    // play() put a stale value in the base environment, so "unset" proves that the variable was
    // removed and not merely left alone.
    EXPECT_NE(record().find("BMR_PERSISTCOOKIE unset\n"), std::string::npos) << record();
    EXPECT_FALSE(savedUsers_.pairs.contains("player"));
}

// A current installation that cannot be written (a system-wide install, a player without
// write access) needs nothing written: the player is signed in and the game starts. The
// second cycle runs in a child whose view of the installation is a read-only mount.
TEST_F(PlayCycle, ReadOnlyCurrentInstallationSignsIn) {
#if defined(__SANITIZE_THREAD__)
    // The child starts the worker's threads after a fork of a threaded process, which
    // ThreadSanitizer cannot follow; the other passes run it.
    GTEST_SKIP() << "not under ThreadSanitizer: the child starts threads after fork";
#endif
    // This writable first cycle brings the installation up to date. Without it the child would
    // have files to patch on a read-only mount.
    play({"player", "blimmer", false}, "0");
    ASSERT_TRUE(fs::exists(install_.file("BlimmertonData/maps/harbor.bmr")));
    const std::string install = install_.path();
    // Results cross back from the child as an exit status: 0 for the expected messages, 1 for
    // different ones, 77 when the mounts cannot be set up. A gtest failure recorded in the child
    // would not reach this process, so the child prints its details itself.
    const int exitStatus = test::exitStatusInChild([&] {
        if (!test::enterPrivateMounts() || !test::bindReadOnly(install)) {
            return 77;
        }
        const auto messages = play({"player", "blimmer", false}, "0");
        const std::vector<LauncherMessage> expected{kAuthing,        kFarewell, LAUNCHER_HIDE, LAUNCHER_SHOW,
                                                    LAUNCHER_ENABLE_CONTROLS, LAUNCHER_CLEAR_PASSWORD,
                                                    kPlayAgain,      status(kFailed)};
        if (afterPatch(messages) != expected) {
            std::fprintf(stderr, "%s\n%s\n", test::describe(messages).c_str(), console_.str().c_str());
            return 1;
        }
        return 0;
    });
    if (exitStatus == 77) {
        GTEST_SKIP() << "no private mount namespace here";
    }
    EXPECT_EQ(exitStatus, 0);
}

// The login is saved before the game starts, so the save message is still expected. Exit code 19
// must then remove both the listed user and the credential store entry.
TEST_F(PlayCycle, ExitCode19ForgetsTheSavedLogin) {
    const auto messages = play({"player", "blimmer", true}, "19");
    const std::string cookie = cookieOf(messages);
    EXPECT_EQ(afterPatch(messages),
              (std::vector<LauncherMessage>{
                  kAuthing, LauncherMessage::make(LAUNCHER_SAVE_USER, std::string("player"), cookie), kFarewell,
                  LAUNCHER_HIDE, LAUNCHER_SHOW, LAUNCHER_ENABLE_CONTROLS,
                  status("Please enter your new credentials for player or choose another account."),
                  LAUNCHER_CLEAR_PASSWORD, status(kFailed)}))
        << test::describe(messages);
    EXPECT_FALSE(savedUsers_.pairs.contains("player"));
    EXPECT_EQ(keyring_.entry("player"), std::nullopt);
}

TEST_F(PlayCycle, CrashOffersRetryWhichPatchesAndSignsInAgain) {
    const int loginsBefore = passwordLogins();
    const auto messages = play({"player", "blimmer", false}, "1", {Reply{true}});
    std::vector<LauncherMessage> retries;
    for (const auto& m : messages) {
        if (m.typeCode() == LAUNCHER_PLAY_RETRY) {
            retries.push_back(m);
        }
    }
    // Exit code 1 is reported as the payload, once per crash: one question answered with true, and
    // one that ends the run.
    EXPECT_EQ(retries, (std::vector<LauncherMessage>(2, LauncherMessage::make(LAUNCHER_PLAY_RETRY, std::int64_t{1}))));
    // After the second crash the answer is no retry: Off.
    EXPECT_EQ(afterPatch(messages),
              (std::vector<LauncherMessage>{kAuthing, kFarewell, LAUNCHER_HIDE, LAUNCHER_SHOW,
                                            LauncherMessage::make(LAUNCHER_PLAY_RETRY, std::int64_t{1}), LAUNCHER_EXIT}))
        << test::describe(messages);
    EXPECT_EQ(passwordLogins() - loginsBefore, 2) << "the same credentials are posted again";
    // A true answer goes straight back through the prompt into a new patch run.
    const auto firstRetry = std::find(messages.begin(), messages.end(), retries.front());
    ASSERT_NE(firstRetry, messages.end());
    ASSERT_NE(firstRetry + 1, messages.end());
    EXPECT_EQ(*(firstRetry + 1), status(kPrompt));
}

TEST_F(PlayCycle, RelativeBaseStaysTheSameInstallationOnTheSecondCycle) {
    // Started beside the installation with a relative PATCHER_BASE; the first game start
    // moves the worker into the installation.
    const auto started = fs::current_path();
    fs::current_path(install_.path().parent_path());
    // With an installation at /tmp/abc, the worker starts in /tmp with base "abc". Once the game
    // start has moved it into /tmp/abc, resolving "abc" again would give /tmp/abc/abc, the
    // directory checked for below.
    patcherBase_ = install_.path().filename().string();
    const auto messages = play({"player", "blimmer", false}, "1", {Reply{true}});
    fs::current_path(started);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), LauncherMessage::make(LAUNCHER_PLAY_RETRY, std::int64_t{1})),
              2)
        << test::describe(messages);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), status(kFailed)), 0) << test::describe(messages);
    EXPECT_FALSE(fs::exists(install_.path() / install_.path().filename())) << "installed again inside itself";
    const std::string games = record();
    // The record is opened for appending, so the second game adds its three lines to those of the
    // first. Six lines mean both games ran in this same installation.
    EXPECT_EQ(std::count(games.begin(), games.end(), '\n'), 6) << "two games, three lines each: " << games;
}

TEST_F(PlayCycle, GameKilledBySignalReportsMinusTheSignal) {
    const auto messages = play({"player", "blimmer", false}, "signal:9");
    const auto tail = afterPatch(messages);
    ASSERT_GE(tail.size(), 5u) << test::describe(messages);
    // Index 4 follows authing, farewell, hide and show. Signal 9 arrives as -9, which keeps it
    // apart from an ordinary exit code 9.
    EXPECT_EQ(tail[4], LauncherMessage::make(LAUNCHER_PLAY_RETRY, std::int64_t{-9}));
}

TEST_F(PlayCycle, MissingGameEndsTheWorkerWithTheWindowShown) {
    fs::remove(install_.file("BMREngine"));
    const auto messages = play({"player", "blimmer", false}, "0");
    // The sign-in still takes place, but neither the farewell nor the hide message may appear,
    // since the window must remain visible when no game can be started.
    EXPECT_EQ(afterPatch(messages), (std::vector<LauncherMessage>{kAuthing, status(kFailed)})) << test::describe(messages);
}

TEST_F(PlayCycle, UnreachableMirrorSourcesStopBeforeAnyLogin) {
    const int loginsBefore = passwordLogins();
    // Nothing is expected to listen on port 1, so the content requests fail at once while the
    // service itself remains reachable.
    const auto messages = play({"player", "blimmer", false}, "0", {}, "https://localhost:1");
    EXPECT_EQ(messages.back(), status(kFailed)) << test::describe(messages);
    // No end-of-patch marker may appear, because the run stops before the patch step completes.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), LauncherMessage::make(LAUNCHER_PROGRESS, std::int64_t{-1})),
              0);
    EXPECT_EQ(passwordLogins(), loginsBefore);
}

}  // namespace
}  // namespace bmr
