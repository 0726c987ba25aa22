// The installation's lock between processes: a holder killed outright leaves it free.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/LockFile.h"
#include "support/Child.h"
#include "support/TempDir.h"

namespace bmr::platform {
namespace {

TEST(LockFile, KilledHolderLeavesItFree) {
    const test::TempDir dir;
    const auto path = dir.path() / ".patch.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    test::Child child([&] {
        auto held = LockFile::open(path);
        held->lock();
        held->recordHolder();
        const char byte = 'h';
        [[maybe_unused]] const auto sent = ::write(ready[1], &byte, 1);
        ::pause();
        return 0;
    });
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the holder ended before it held the lock";
    ::close(ready[0]);

    auto other = LockFile::open(path);
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(other->tryLock());
    EXPECT_EQ(other->holder(), static_cast<unsigned long>(child.pid()));
    // Another handle in one process is kept out as well: two runs may share a process.
    EXPECT_FALSE(LockFile::open(path)->tryLock());

    child.kill(SIGKILL);
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(other->tryLock());
}

TEST(LockFile, HolderTextTable) {
    EXPECT_EQ(parseHolder("1234\n"), 1234UL);
    for (const char* wrong : {"", "\n", "1234", "12a\n", "-1\n", " 12\n", "99999999999999999999999\n"}) {
        EXPECT_EQ(parseHolder(wrong), std::nullopt) << wrong;
    }
}

}  // namespace
}  // namespace bmr::platform
