// Two launcher processes saving into one file at the same time lose none of each other's names.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <sstream>

#include "TestSupport.h"
#include "savedlogins/SavedLoginsStore.h"

// POSIX leaves this declaration to the program. It stands outside the namespaces because inside
// them it would name a different variable.
extern char** environ;

namespace bmr {
namespace {

pid_t spawnSaver(const std::string& file, const std::string& prefix, int count) {
    std::vector<std::string> args{SAVEDLOGINS_SAVER, file, prefix, std::to_string(count)};
    std::vector<char*> argv;
    // Pointers are taken only once args is complete, since a growing vector could move its
    // strings. args must then outlive the spawn call.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

TEST(SavedLoginsProcesses, ConcurrentSavesKeepEveryName) {
    constexpr int count = 150;
    test::TempDir temp;
    const std::string users = temp.file(".users");
    const pid_t a = spawnSaver(users, "a", count);
    // Both savers are started before either is waited for, so that their writes can overlap.
    const pid_t b = spawnSaver(users, "b", count);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    for (pid_t pid : {a, b}) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::ostringstream console;
    const SavedLogins logins = SavedLoginsStore(users, nullptr, console).get_saved_logins();
    // The names a0 to a149 and b0 to b149 never collide, so 300 are expected; an overwritten save
    // would leave fewer.
    EXPECT_EQ(logins.pairs.size(), 2u * count);
    for (const char* prefix : {"a", "b"}) {
        for (int i = 0; i < count; ++i) EXPECT_TRUE(logins.pairs.contains(prefix + std::to_string(i))) << prefix << i;
    }
}

}  // namespace
}  // namespace bmr
