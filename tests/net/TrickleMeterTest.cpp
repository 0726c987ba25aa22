// When a transfer counts as trickling: fewer than the minimum in a whole window.

#include <gtest/gtest.h>

#include "net/PatcherHttpClient.h"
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

// The patcher client's own floor, 1 KiB/s over a minute: a mirror that announces a huge
// file and sends 300 bytes a second is cut after that minute, a slow real line is not.
TEST(TrickleMeter, TheClientsFloorCutsAMirrorAt300BytesPerSecond) {
    const PatcherClientOptions options;
    const auto t0 = TrickleMeter::Clock::time_point{};
    const std::pair<std::uint64_t, bool> rows[] = {{300, true}, {137, true}, {1100, false}, {20000, false}};
    for (const auto& [bytesPerSecond, cut] : rows) {
        SCOPED_TRACE(std::to_string(bytesPerSecond) + " bytes a second");
        TrickleMeter meter(options.trickleWindow, options.trickleMinBytes(), t0);
        int starvedAt = 0;  // tenths of a second
        for (int tenth = 1; tenth <= 3000 && starvedAt == 0; ++tenth) {
            meter.received(bytesPerSecond / 10, t0 + milliseconds(100 * tenth));
            starvedAt = meter.starved(t0 + milliseconds(100 * tenth)) ? tenth : 0;
        }
        EXPECT_EQ(starvedAt != 0, cut);
        if (cut) {
            EXPECT_EQ(starvedAt, 600) << "cut as soon as a whole minute has passed";
        }
    }
}

// Transfers that share one line: a line slow as a whole slows them all alike and keeps
// them, while one trickling server among fast ones stands out and is cut. Each row runs
// its transfers for two windows, each receiving its rate in pieces a tenth of a second apart.
TEST(TrickleMeter, OnASharedLineOnlyTheOneFarBehindTheOthersIsStarved) {
    const PatcherClientOptions options;  // 1 KiB/s over a minute
    const auto t0 = TrickleMeter::Clock::time_point{} + seconds(1000);
    struct Row {
        const char* label;
        std::vector<std::uint64_t> bytesPerSecond;  // one per transfer
        std::vector<bool> starved;
    };
    const Row rows[] = {
        {"16 transfers on a 16 KiB/s line, a thousand bytes a second each", std::vector<std::uint64_t>(16, 1000),
         std::vector<bool>(16, false)},
        {"16 transfers on a 2 KiB/s line", std::vector<std::uint64_t>(16, 128), std::vector<bool>(16, false)},
        {"one at 300 bytes a second among three at 100 KiB/s", {102400, 300, 102400, 102400}, {false, true, false, false}},
        {"one at 300 bytes a second alone", {300}, {true}},
        {"two slow alike", {300, 300}, {false, false}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        SharedLine line(options.trickleWindow, t0);
        std::vector<std::unique_ptr<TrickleMeter>> meters;
        for (std::size_t i = 0; i < r.bytesPerSecond.size(); ++i) {
            meters.push_back(std::make_unique<TrickleMeter>(options.trickleWindow, options.trickleMinBytes(), t0, &line));
        }
        std::vector<bool> starved(meters.size(), false);
        for (int tenth = 1; tenth <= 1200; ++tenth) {
            const auto now = t0 + milliseconds(100 * tenth);
            for (std::size_t i = 0; i < meters.size(); ++i) {
                meters[i]->received(r.bytesPerSecond[i] / 10, now);
            }
            for (std::size_t i = 0; i < meters.size(); ++i) {
                starved[i] = starved[i] || meters[i]->starved(now);
            }
        }
        EXPECT_EQ(starved, r.starved);
    }
}

}  // namespace
}  // namespace bmr::net
