// When a transfer counts as trickling: fewer than the minimum in a whole window.

#include <gtest/gtest.h>

#include "net/TrickleMeter.h"

namespace bmr::net {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(TrickleMeter, StarvedOnlyAfterAWholeWindowBelowTheMinimum) {
    const auto t0 = TrickleMeter::Clock::time_point{} + seconds(1000);
    struct Row {
        const char* label;
        std::vector<std::pair<int, std::uint64_t>> pieces;  // (seconds after start, bytes)
        int checkAt;
        bool starved;
    };
    const Row rows[] = {
        {"silent but the window not yet over", {}, 29, false},
        {"silent for a whole window", {}, 30, true},
        {"a few bytes every four seconds", {{4, 10}, {8, 10}, {12, 10}, {16, 10}, {20, 10}, {24, 10}, {28, 10}}, 31,
         true},
        {"4 KiB at once early on, then a trickle", {{1, 4096}, {10, 5}, {20, 5}, {30, 5}}, 30, false},
        {"the same, one window later", {{1, 4096}, {10, 5}, {20, 5}, {30, 5}, {40, 5}}, 45, true},
        {"exactly the minimum in the window", {{5, 4000}, {29, 96}}, 34, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        TrickleMeter meter(seconds(30), 4096, t0);
        for (const auto& [at, bytes] : r.pieces) {
            meter.received(bytes, t0 + seconds(at));
        }
        EXPECT_EQ(meter.starved(t0 + seconds(r.checkAt)), r.starved);
    }
}

TEST(TrickleMeter, SlowButSteadyIsNeverStarved) {
    const auto t0 = TrickleMeter::Clock::time_point{};
    TrickleMeter meter(seconds(30), 4096, t0);
    // 200 bytes a second is 6000 in any 30 s; pieces a tenth of a second apart.
    for (int i = 1; i <= 1200; ++i) {
        meter.received(20, t0 + milliseconds(100 * i));
        ASSERT_FALSE(meter.starved(t0 + milliseconds(100 * i))) << i;
    }
}

}  // namespace
}  // namespace bmr::net
