// The demo game's hooks for tests: what it records and how it ends without a window.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status;
    std::string record;
};

// Starts the game with exactly the given environment.
Outcome runGame(std::vector<std::string> env, const fs::path& record) {
    env.push_back("BMR_DEMO_RECORD=" + record.string());
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string program = BMR_DEMO_ENGINE;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp.data()) != 0) {
        return {-1, {}};
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    return {status, text.str()};
}

TEST(BMREngineTest, RecordsWhatItReceivedAndEndsAsTold) {
    const fs::path record = fs::temp_directory_path() / ("bmr-engine-record-" + std::to_string(getpid()));
    struct Case {
        std::vector<std::string> env;
        bool exited;
        int code;  // exit status, or the signal
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{"BMR_DEMO_EXIT=0", "BMR_PLAYCOOKIE=c00kie", "BMR_GAMESERVER=gs:1", "BMR_PERSISTCOOKIE=1"},
         true,
         0,
         {"BMR_PLAYCOOKIE=c00kie\n", "BMR_GAMESERVER=gs:1\n", "BMR_PERSISTCOOKIE=1\n"}},
        {{"BMR_DEMO_EXIT=19", "BMR_PLAYCOOKIE=", "BMR_GAMESERVER=gs:2"},
         true,
         19,
         {"BMR_PLAYCOOKIE=\n", "BMR_GAMESERVER=gs:2\n", "BMR_PERSISTCOOKIE unset\n"}},
        {{"BMR_DEMO_EXIT=3"}, true, 3, {"BMR_PLAYCOOKIE unset\n", "BMR_GAMESERVER unset\n"}},
        {{"BMR_DEMO_EXIT=signal:9"}, false, 9, {"BMR_PERSISTCOOKIE unset\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.front());
        const Outcome out = runGame(c.env, record);
        if (c.exited) {
            ASSERT_TRUE(WIFEXITED(out.status));
            EXPECT_EQ(WEXITSTATUS(out.status), c.code);
        } else {
            ASSERT_TRUE(WIFSIGNALED(out.status));
            EXPECT_EQ(WTERMSIG(out.status), c.code);
        }
        for (const std::string& line : c.lines) {
            EXPECT_NE(out.record.find(line), std::string::npos) << line << " in\n" << out.record;
        }
        EXPECT_NE(out.record.find("stdin="), std::string::npos);
        EXPECT_NE(out.record.find("session_leader=0"), std::string::npos);
    }
    fs::remove(record);
}

}  // namespace
