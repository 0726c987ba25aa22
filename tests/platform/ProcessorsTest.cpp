// The processors the process may use follow its affinity mask, as taskset or a cgroup sets
// it, not the machine's count. The mask is set on the test's own thread, which is whose
// mask the count reads.

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "platform/Processors.h"

namespace bmr::test {
namespace {

TEST(Processors, FollowTheAffinityMask) {
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    const int allowed = CPU_COUNT(&original);
    EXPECT_EQ(platform::usableProcessors(), static_cast<unsigned>(allowed));
    if (allowed < 2) {
        GTEST_SKIP() << "one processor: nothing to narrow";
    }
    for (const int keep : {1, 2}) {
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        int kept = 0;
        for (std::size_t cpu = 0; kept < keep && cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &original)) {
                CPU_SET(cpu, &narrow);
                ++kept;
            }
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof narrow, &narrow), 0);
        EXPECT_EQ(platform::usableProcessors(), static_cast<unsigned>(keep));
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
}

}  // namespace
}  // namespace bmr::test
