/*
 * Checks where the console log goes, which text reaches it, which old logs are removed and how a
 * crash report names it. Most tests open a log with a fixed time, write through a stream over
 * TeeBuffer, then read the file back and compare it whole. The last one installs the log for a
 * whole process, in a child, and the parent examines the files the child left.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <ostream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

#include "platform/ConsoleLog.h"
#include "platform/CrashReport.h"
#include "support/Child.h"
#include "support/TempDir.h"

namespace bmr::platform {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, which then fails the comparison with the
// expected text.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order. Sorting is by bytes, so "-120000-2.log" comes before
    // "-120000.log", as '-' is less than '.'.
    std::sort(names.begin(), names.end());
    return names;
}

// Noon on 1 January 2027 in local time, plus the given seconds. As mktime reads local time, at(0)
// matches the expected name part 20270101-120000 in whatever time zone the test runs.
std::chrono::system_clock::time_point at(int secondsAfterNewYear) {
    std::tm t{};
    t.tm_year = 2027 - 1900;
    t.tm_mday = 1;
    t.tm_hour = 12;
    t.tm_sec = secondsAfterNewYear;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

TEST(ConsoleLog, DirectoryByTheSystemsOwnRules) {
    using Vars = std::map<std::string, std::string>;
    struct Case {
        const char* system;
        Vars vars;
        std::optional<std::string> directory;
    };
    // Beyond the plain paths, the rows fix these rules: a trailing slash in XDG_STATE_HOME is not
    // doubled, an empty HOME counts as none, darwin ignores XDG_STATE_HOME, and win32 does not
    // fall back to HOME. Without a usable variable there is no directory.
    const std::vector<Case> cases = {
        {"linux", {{"HOME", "/home/jo"}}, "/home/jo/.local/state/blimmerton"},
        {"linux", {{"HOME", "/home/jo"}, {"XDG_STATE_HOME", "/var/state/jo/"}}, "/var/state/jo/blimmerton"},
        // A relative XDG value is to be ignored, by the desktop's own rule.
        {"linux", {{"HOME", "/home/jo"}, {"XDG_STATE_HOME", "state"}}, "/home/jo/.local/state/blimmerton"},
        {"linux", {}, std::nullopt},
        {"linux", {{"HOME", ""}}, std::nullopt},
        {"darwin", {{"HOME", "/Users/jo"}, {"XDG_STATE_HOME", "/x"}}, "/Users/jo/Library/Logs/Blimmerton"},
        {"win32",
         {{"LOCALAPPDATA", "C:\\Users\\J\xc3\xb6\\AppData\\Local"}, {"HOME", "/home/jo"}},
         "C:\\Users\\J\xc3\xb6\\AppData\\Local\\Blimmerton Launcher\\logs"},
        {"win32", {{"HOME", "/home/jo"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Stands in for the process's environment, so the result depends on the row's variables
        // alone.
        const auto lookup = [&c](const char* name) -> std::optional<std::string> {
            const auto it = c.vars.find(name);
            return it == c.vars.end() ? std::nullopt : std::optional(it->second);
        };
        EXPECT_EQ(logDirectoryFor(c.system, lookup), c.directory) << c.system << " " << c.vars.size();
    }
}

TEST(ConsoleLog, WholeLinesAndTheLastStateOfARewrittenLine) {
    test::TempDir temp;
    // Neither "logs" nor "deeper" exists yet: opening the log has to make both.
    const auto log = ConsoleLog::open((temp.path() / "logs" / "deeper").string(), "launcher", at(0), 5);
    EXPECT_EQ(fs::path(log->path()).filename().string(), "launcher-20270101-120000.log");
    std::ostringstream console;
    TeeBuffer tee(console.rdbuf(), *log);
    std::ostream out(&tee);
    out << "Obtaining available mirrors...\n" << std::flush;
    // A carriage return drops what the line held so far. Here the progress text goes at the first
    // one and the blanks that wipe it at the second, leaving "a.bin: File is up to date." as the
    // whole line.
    out << "10% Updated 0 / 2\r                 \r"
        << "a.bin: File is up to date.\n10% Updated 0 / 2";
    // The "10%" text is still pending from the write before, so a line's state has to last across
    // writes; only the "100%" text gets its newline and is kept.
    out << "\r                 \r100% Updated 2 / 2\n";
    out << "unfinished";
    // "unfinished" has no newline yet, so it is held back until the log itself is flushed.
    EXPECT_EQ(readAll(log->path()), "Obtaining available mirrors...\na.bin: File is up to date.\n100% Updated 2 / 2\n");
    log->flush();
    EXPECT_EQ(readAll(log->path()),
              "Obtaining available mirrors...\na.bin: File is up to date.\n100% Updated 2 / 2\nunfinished");
    // 31 is the length of the first line with its newline.
    EXPECT_EQ(console.str().substr(0, 31), "Obtaining available mirrors...\n") << "the console sees everything";
    EXPECT_NE(console.str().find('\r'), std::string::npos);
}

TEST(ConsoleLog, TheConsolesFailureDoesNotStopTheLog) {
    test::TempDir temp;
    const auto log = ConsoleLog::open(temp.path().string(), "launcher", at(0), 5);
    TeeBuffer tee(nullptr, *log);  // a GUI program on Windows has no console
    std::ostream out(&tee);
    out << "Credential store in use: yes" << std::endl;
    // A missing console must not set the stream's error state, or later output would be dropped
    // before it reached the log.
    EXPECT_TRUE(out.good());
    EXPECT_EQ(readAll(log->path()), "Credential store in use: yes\n");
}

TEST(ConsoleLog, KeepsTheLastFewOfItsOwnProgram) {
    test::TempDir temp;
    const fs::path dir = temp.path();
    // Seven old logs, 1 to 7 December. With a limit of 5 that counts the new files too, the two
    // logs opened below leave room for three old ones, those of the 5th to the 7th.
    for (int i = 1; i <= 7; ++i) {
        std::ofstream(dir / ("launcher-2026120" + std::to_string(i) + "-080000.log")) << "old";
    }
    // Neither this nor the next file counts towards the limit or is removed: one has another
    // program's prefix, the other no time in its name.
    std::ofstream(dir / "patch-20261201-080000.log") << "the headless command's";
    std::ofstream(dir / "launcher-notes.txt") << "not a log";
    const auto first = ConsoleLog::open(dir.string(), "launcher", at(0), 5);
    // Two starts in one second keep both.
    const auto second = ConsoleLog::open(dir.string(), "launcher", at(0), 5);
    EXPECT_EQ(fs::path(second->path()).filename().string(), "launcher-20270101-120000-2.log");
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"launcher-20261205-080000.log", "launcher-20261206-080000.log",
                                                      "launcher-20261207-080000.log", "launcher-20270101-120000-2.log",
                                                      "launcher-20270101-120000.log", "launcher-notes.txt",
                                                      "patch-20261201-080000.log"}));
}

TEST(ConsoleLog, AFileInTheWayIsAFailureNotASilentConsoleOnly) {
    test::TempDir temp;
    std::ofstream(temp.path() / "logs") << "a file where the directory belongs";
    EXPECT_THROW(ConsoleLog::open((temp.path() / "logs").string(), "launcher", at(0), 5), std::system_error);
}

}  // namespace
}  // namespace bmr::platform

namespace bmr::platform {
namespace {

// The process's own log, installed as the programs install it, in a child so that this
// process keeps its console: the console's lines go into it, and crash.txt names it.
TEST(ConsoleLog, InstalledForTheProcessAndNamedByTheCrashReport) {
    test::TempDir temp;
    const fs::path state = temp.path() / "state";
    const fs::path crash = temp.path() / "crash.txt";
    const int status = test::exitStatusInChild([&] {
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        // The variable has to be set before this, because the log's directory is derived from it.
        installConsoleLog("launcher");
        std::cout << "Obtaining available mirrors..." << std::endl;
        std::cerr << "an error line" << std::endl;
        // Written while the log is installed, so the report can end with the "Log file:" line that
        // the parent compares.
        writeCrashReport("std::runtime_error: boom\n", crash.string());
        std::cout.flush();
        // The exit status is all the child returns directly; 1 says that no log was installed.
        return consoleLogPath().empty() ? 1 : 0;
    });
    ASSERT_EQ(status, 0);
    // The log's name carries the time of the child's start, so the parent finds it by listing the
    // directory, which must hold that one file.
    const auto logs = namesIn(state / "blimmerton");
    ASSERT_EQ(logs.size(), 1u);
    const std::string path = (state / "blimmerton" / logs[0]).string();
    EXPECT_EQ(readAll(path), "Obtaining available mirrors...\nan error line\n");
    EXPECT_EQ(readAll(crash.string()), "std::runtime_error: boom\nLog file: " + path + "\n");
}

}  // namespace
}  // namespace bmr::platform
