/*
 * Checks the rules for launching the game, first as pure functions and then by starting shell
 * scripts that stand in for it. The fixture writes a script into a temporary directory, launches
 * it there and polls until an exit code appears; what the script saw comes back through files it
 * leaves in that directory. The terminal tests launch from a child process instead, because they
 * have to replace standard output and error, and they read the game's output from a pty or a pipe.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "EnvironmentCases.h"
#include "platform/GameProcess.h"
#include "platform/GameRules.h"
#include "support/Child.h"
#include "support/TestCA.h"

namespace bmr::platform {
namespace {

TEST(GameRules, ProgramByPlatform) {
    EXPECT_EQ(platform::programFor("win32", "win64"), "./BMREngine64");
    EXPECT_EQ(platform::programFor("win32", "win32"), "./BMREngine");
    EXPECT_EQ(platform::programFor("linux", "linux"), "./BMREngine");
    EXPECT_EQ(platform::programFor("darwin", "darwin"), "./BMREngine");
}

TEST(GameRules, WindowsExitCodesStayPositive) {
    // The top bit is set here: read as a signed 32-bit number the code would be -1073741819, hence
    // the 64-bit result.
    EXPECT_EQ(platform::exitCodeFromWindows(0xC0000005u), 3221225477);
    EXPECT_EQ(platform::exitCodeFromWindows(19), 19);
}

// Windows knows one variable by any spelling of its name: an inherited bmr_playcookie is the
// game's BMR_PLAYCOOKIE there and must go, while elsewhere it is another variable and stays.
TEST(GameRules, EnvironmentOverridesReplaceAddAndRemove) {
    using platform::EnvironmentNames;
    for (const auto& row : test::ENVIRONMENT_CASES) {
        SCOPED_TRACE(row.label);
        for (const auto names : {EnvironmentNames::Exact, EnvironmentNames::IgnoringCase}) {
            std::vector<std::string> expected = names == EnvironmentNames::Exact ? row.kept : row.keptOnWindows;
            // Order counts in the comparison. For "other spellings", exact names keep all four
            // inherited entries before our two, while ignoring case keeps just Path.
            expected.insert(expected.end(), test::ENVIRONMENT_OURS.begin(), test::ENVIRONMENT_OURS.end());
            EXPECT_EQ(
                platform::environmentWith(row.base, test::ENVIRONMENT_OVERRIDES, test::ENVIRONMENT_REMOVALS, names),
                expected)
                << (names == EnvironmentNames::Exact ? "exact" : "ignoring case");
        }
    }
}

class GameProcessTest : public ::testing::Test {
protected:
    // A game script in the temporary installation directory.
    void writeGame(const std::string& body, mode_t mode = 0755) {
        // The temporary stream closes at the end of its statement, so the script is complete and
        // no longer open for writing when a game starts. The mode is set explicitly because
        // rewriting an existing file keeps its old one.
        const std::string path = dir.file("BMREngine");
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    // Waits without a time limit, so a script has to end by itself.
    std::int64_t waitForExit(GameProcess& game) {
        for (;;) {
            if (auto code = game.poll()) {
                return *code;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    GameLaunch launch(std::vector<std::string> env = {}) { return GameLaunch{"./BMREngine", dir.path(), env}; }
    mode_t modeOf(const std::string& name) {
        struct stat st {};
        stat((dir.file(name)).c_str(), &st);
        return st.st_mode & 07777;
    }
    test::TempDir dir;
};

TEST_F(GameProcessTest, ExitCodesAndSignals) {
    // A script that kills its own shell ends by a signal, expected as the negated signal number:
    // -9 for SIGKILL, -15 for SIGTERM.
    const struct {
        const char* body;
        std::int64_t expected;
    } cases[] = {{"exit 0", 0}, {"exit 19", 19}, {"exit 3", 3}, {"kill -9 $$", -9}, {"kill -TERM $$", -15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        writeGame(c.body);
        auto game = startGame(launch());
        EXPECT_EQ(waitForExit(*game), c.expected);
        EXPECT_EQ(game->poll(), c.expected) << "the code stays available";
    }
}

TEST_F(GameProcessTest, RunsInItsDirectoryWithExactlyTheGivenEnvironment) {
    writeGame("pwd > seen.txt; env | sort >> seen.txt");
    auto game = startGame(launch({"BMR_PLAYCOOKIE=c", "BMR_GAMESERVER=g"}));
    ASSERT_EQ(waitForExit(*game), 0);
    std::ifstream seen(dir.file("seen.txt"));
    std::stringstream text;
    text << seen.rdbuf();
    // The temporary path may run through a link, so its resolved form is compared with what pwd
    // printed.
    EXPECT_NE(text.str().find(std::filesystem::canonical(dir.path()).string() + "\n"), std::string::npos);
    EXPECT_NE(text.str().find("BMR_PLAYCOOKIE=c\n"), std::string::npos);
    EXPECT_NE(text.str().find("BMR_GAMESERVER=g\n"), std::string::npos);
    EXPECT_EQ(text.str().find("BMR_PERSISTCOOKIE"), std::string::npos);
}

TEST_F(GameProcessTest, OwnerExecuteBitIsAddedAndNothingElse) {
    writeGame("exit 0", 0644);
    waitForExit(*startGame(launch()));
    // 0644 gains just the owner's 0100 and becomes 0744; group and others get no execute bit.
    EXPECT_EQ(modeOf("BMREngine"), 0744u);
    writeGame("exit 0", 0755);
    waitForExit(*startGame(launch()));
    EXPECT_EQ(modeOf("BMREngine"), 0755u);
}

// No script was written, and the failure has to come from startGame itself, not as an exit code.
TEST_F(GameProcessTest, MissingGameFailsToStart) { EXPECT_THROW(startGame(launch()), GameStartError); }

// The game's view of its output and session, read back through what it printed.
const char* kReportSession =
    "echo visible-output\n"
    "sid=$(awk '{print $6}' /proc/$$/stat)\n"
    "if [ \"$sid\" = \"$$\" ]; then echo detached > session.txt; else echo attached > session.txt; fi";

// Reads until every write end is closed, so the caller must close its own copy first or this
// blocks.
std::string readAll(int fd) {
    std::string out;
    char buf[256];
    ssize_t n = 0;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Starts the game from a child process whose standard output and error are
// `out` (and the same for err), and waits for the game to end there.
void startFromChild(const GameLaunch& l, int outFd, int errFd) {
    // The descriptors are replaced in the child, leaving the test runner's own output alone. It
    // returns 0 whatever the game's exit code, so the status tells only that the launch and the
    // wait went through.
    const int status = test::exitStatusInChild([&] {
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        auto game = startGame(l);
        while (!game->poll()) {
            usleep(5000);
        }
        return 0;
    });
    ASSERT_EQ(status, 0);
}

// Gives the first line without its newline; a missing file gives an empty string, which matches
// neither "attached" nor "detached".
std::string fileText(const std::string& path) {
    std::ifstream f(path);
    std::string s;
    std::getline(f, s);
    return s;
}

TEST_F(GameProcessTest, FromATerminalTheGameSharesItAndIsDetached) {
    // The script compares its session id, field 6 of its stat entry, with its own pid: they are
    // equal only for the leader of a session.
    writeGame(kReportSession);
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    startFromChild(launch(), slave, slave);
    // While this copy stays open the pty still has a possible writer, and the read loop below
    // would block instead of ending.
    close(slave);
    std::string seen;
    char buf[256];
    // The pty reports EIO once every writer is gone.
    for (ssize_t n = 0; (n = read(master, buf, sizeof buf)) > 0;) {
        seen.append(buf, static_cast<std::size_t>(n));
    }
    close(master);
    // Searched for, not compared whole, since a terminal by default turns the newline into a
    // carriage return and newline.
    EXPECT_NE(seen.find("visible-output"), std::string::npos);
    EXPECT_EQ(fileText(dir.file("session.txt")), "detached");
}

TEST_F(GameProcessTest, WithoutATerminalOutputGoesNowhereAndTheGameStaysAttached) {
    writeGame(kReportSession);
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // Standard error a terminal, standard output a pipe: not both terminals.
    startFromChild(launch(), pipeFds[1], slave);
    close(pipeFds[1]);
    close(slave);
    // The script does echo a line, so an empty pipe shows that the launch discarded it.
    EXPECT_EQ(readAll(pipeFds[0]), "");
    close(pipeFds[0]);
    close(master);
    EXPECT_EQ(fileText(dir.file("session.txt")), "attached");
}

}  // namespace
}  // namespace bmr::platform
