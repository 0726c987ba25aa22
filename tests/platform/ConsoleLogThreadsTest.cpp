// The console is written from the worker and from every patch worker at once: each line
// reaches the log whole.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/ConsoleLog.h"
#include "platform/Process.h"
#include "support/TempDir.h"

namespace bmr::platform {
namespace {

TEST(ConsoleLogThreads, LinesFromManyThreadsStayWhole) {
    test::TempDir temp;
    const auto log = ConsoleLog::open(temp.path().string(), "launcher", std::chrono::system_clock::now(), 5);
    std::ostringstream screen;
    TeeBuffer tee(screen.rdbuf(), *log);
    constexpr int kThreads = 6;
    constexpr int kLines = 300;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&tee, t] {
            setCurrentThreadName("Log-Writer-" + std::to_string(t));
            // Each thread formats through a stream of its own, so they share only the TeeBuffer,
            // which receives a line in several pieces.
            std::ostream out(&tee);
            for (int i = 0; i < kLines; ++i) {
                out << "file-" << t << "-" << i << ": Downloaded fresh." << std::endl;
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    // The log is still open here, so the lines have to be in the file before it closes.
    std::ifstream in(log->path());
    std::set<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.insert(line);
    }
    // Thread and index make each line unique, so 6 * 300 = 1800 distinct entries are due. The
    // exact lookup below also fails if anything, such as the thread name, is put before the text.
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    EXPECT_EQ(lines.count("file-3-17: Downloaded fresh."), 1u);
}

}  // namespace
}  // namespace bmr::platform
