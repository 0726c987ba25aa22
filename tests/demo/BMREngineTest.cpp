// The demo game's hooks for tests: what it records and how it ends without a window,
// started the way the launcher starts a game.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/GameProcess.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    std::int64_t code;  // exit status, or the negated signal
    std::string record;
};

// Starts the game through the launcher's own start with exactly the given environment.
Outcome runGame(std::vector<std::string> env, const fs::path& record) {
    env.push_back("BMR_DEMO_RECORD=" + record.string());
    const auto game =
        bmr::platform::startGame(bmr::platform::GameLaunch{BMR_DEMO_ENGINE, fs::temp_directory_path().string(), env});
    std::optional<std::int64_t> code;
    while (!(code = game->poll())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    return {*code, text.str()};
}

TEST(BMREngineTest, RecordsWhatItReceivedAndEndsAsTold) {
    const fs::path record = fs::temp_directory_path() / ("bmr-engine-record-" + std::to_string(getpid()));
    struct Case {
        std::vector<std::string> env;
        std::int64_t code;  // exit status, or the negated signal
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{"BMR_DEMO_EXIT=0", "BMR_PLAYCOOKIE=c00kie", "BMR_GAMESERVER=gs:1", "BMR_PERSISTCOOKIE=1"},
         0,
         {"BMR_PLAYCOOKIE=c00kie\n", "BMR_GAMESERVER=gs:1\n", "BMR_PERSISTCOOKIE=1\n"}},
        {{"BMR_DEMO_EXIT=19", "BMR_PLAYCOOKIE=", "BMR_GAMESERVER=gs:2"},
         19,
         {"BMR_PLAYCOOKIE=\n", "BMR_GAMESERVER=gs:2\n", "BMR_PERSISTCOOKIE unset\n"}},
        {{"BMR_DEMO_EXIT=3"}, 3, {"BMR_PLAYCOOKIE unset\n", "BMR_GAMESERVER unset\n"}},
        {{"BMR_DEMO_EXIT=signal:9"}, -9, {"BMR_PERSISTCOOKIE unset\n"}},
    };
    // Under the test runner the output is no terminal: the launcher leaves the game in its
    // session then (it detaches it only from a terminal, so that closing that keeps the game).
    const bool terminal = isatty(STDOUT_FILENO) == 1 && isatty(STDERR_FILENO) == 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.front());
        const Outcome out = runGame(c.env, record);
        EXPECT_EQ(out.code, c.code);
        for (const std::string& line : c.lines) {
            EXPECT_NE(out.record.find(line), std::string::npos) << line << " in\n" << out.record;
        }
        EXPECT_NE(out.record.find("stdin=/dev/null"), std::string::npos) << out.record;
        EXPECT_NE(out.record.find(terminal ? "session_leader=1" : "session_leader=0"), std::string::npos) << out.record;
    }
    fs::remove(record);
}

}  // namespace
