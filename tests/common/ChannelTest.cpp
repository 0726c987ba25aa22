/*
 * Exercises the launcher's message queue, first with several threads putting while one takes, then
 * with selective discarding. It also checks how a message reports its type code when built bare or
 * from a sequence of values.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/Channel.h"

namespace bmr {
namespace {

TEST(Channel, ManyProducersOneWaitingTakerKeepEachProducersOrder) {
    MessageQueue queue;
    constexpr int kProducers = 4;
    constexpr int kEach = 2000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // p is captured by value, since the loop changes it while the threads run.
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < kEach; ++i) {
                queue.put(LauncherMessage::make(LAUNCHER_PROGRESS, std::int64_t{p}, std::int64_t{i}));
            }
        });
    }
    // next[p] is the number expected from producer p. Messages of different producers may
    // interleave freely, but each producer's must arrive as 0, 1, 2 and so on.
    std::vector<std::int64_t> next(kProducers, 0);
    // Takes exactly the 4 * 2000 = 8000 messages put; a lost one would leave take waiting.
    for (int n = 0; n < kProducers * kEach; ++n) {
        const LauncherMessage m = queue.take();
        const auto p = std::get<std::int64_t>(m.payload(0));
        EXPECT_EQ(std::get<std::int64_t>(m.payload(1)), next[static_cast<std::size_t>(p)]++);
    }
    for (auto& t : producers) {
        t.join();
    }
    EXPECT_FALSE(queue.tryTake().has_value());
}

TEST(Channel, DiscardKeepsOnlyWhatIsAskedForInOrder) {
    MessageQueue queue;
    queue.put(LauncherMessage::make(LAUNCHER_STATUS, std::string("a")));
    queue.put(LAUNCHER_EXIT);
    queue.put(LauncherMessage::make(LAUNCHER_PROGRESS, std::int64_t{5}));
    // Same type code as the bare message above, but in sequence form, so isBare shows which came
    // first.
    queue.put(LauncherMessage(std::vector<Value>{Value(LAUNCHER_EXIT)}));
    queue.discardExcept([](const LauncherMessage& m) { return m.typeCode() == LAUNCHER_EXIT; });
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_TRUE(queue.tryTake()->isBare());
    EXPECT_FALSE(queue.tryTake()->isBare());
}

TEST(LauncherMessage, BareAndSequenceFormsGiveTheTypeCode) {
    EXPECT_EQ(LauncherMessage(LAUNCHER_CLEAR_PASSWORD).typeCode(), LAUNCHER_CLEAR_PASSWORD);
    EXPECT_EQ(LauncherMessage(std::vector<Value>{Value(LAUNCHER_CLEAR_PASSWORD)}).typeCode(), LAUNCHER_CLEAR_PASSWORD);
    // An empty sequence, or one starting with a string, has no type code.
    EXPECT_EQ(LauncherMessage(std::vector<Value>{}).typeCode(), std::nullopt);
    EXPECT_EQ(LauncherMessage(std::vector<Value>{Value(std::string("x"))}).typeCode(), std::nullopt);
}

}  // namespace
}  // namespace bmr
