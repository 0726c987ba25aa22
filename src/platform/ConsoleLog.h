#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>

#include "platform/FileHandle.h"

// The console's lines kept in a file as well: on Windows the launcher is a GUI program
// whose standard output nobody sees, and a player reporting a failure needs a trace.
// The file receives exactly the console's text, so the console's rule holds for it
// too: nothing secret is ever written to either.
namespace bmr::platform {

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// Where the system keeps a user's log files, with the launcher's own folder in it:
// Windows %LOCALAPPDATA%\Blimmerton Launcher\logs, macOS ~/Library/Logs/Blimmerton, elsewhere
// $XDG_STATE_HOME/blimmerton (default ~/.local/state/blimmerton). None when the
// variables it needs are unset or not absolute.
std::optional<std::string> logDirectoryFor(const std::string& systemName, const EnvironmentLookup& env);

// One log file per start, "<program>-YYYYMMDD-HHMMSS.log"; lines are written whole as
// they end, each thread's apart, so that lines the console shows interleaved (several
// threads write it piece by piece) are whole in the file. A carriage return drops the
// unfinished line, so a progress line rewritten in place on a terminal reaches the file
// only as it stood last.
class ConsoleLog {
public:
    // Makes the directory, opens a new file named by `now` (local time) and removes the
    // oldest files of the same program so that `keep` remain. Throws std::system_error
    // when the file cannot be made.
    static std::unique_ptr<ConsoleLog> open(const std::string& directory, const std::string& program,
                                            std::chrono::system_clock::time_point now, std::size_t keep);

    const std::string& path() const { return path_; }

    // Thread-safe.
    void write(std::string_view text);
    // Writes what is pending of an unfinished line.
    void flush();

private:
    ConsoleLog(std::string path, FileHandle file) : path_(std::move(path)), file_(std::move(file)) {}

    std::string path_;
    std::mutex mutex_;
    FileHandle file_;
    std::map<std::thread::id, std::string> pending_;  // each thread's unfinished line
};

// A stream buffer that passes everything to the console's own buffer and to the log.
// The log receives it even when the console cannot be written (a GUI program's).
class TeeBuffer : public std::streambuf {
public:
    TeeBuffer(std::streambuf* console, ConsoleLog& log) : console_(console), log_(log) {}

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    std::mutex mutex_;
    std::streambuf* console_;
    ConsoleLog& log_;
};

// For the process: opens the log in the user's log directory and sends std::cout and
// std::cerr through it. Call once, before any other thread starts. A log that cannot be
// made leaves the console as it was and says so on it.
void installConsoleLog(const std::string& program);

// The installed log's path; empty when there is none.
const std::string& consoleLogPath();

// The system's part: a new file for appending, that no child process inherits, readable
// by its user only where the system has such modes; and appending to it.
FileHandle createLogFile(const std::string& path);
bool appendToLogFile(const FileHandle& file, std::string_view text) noexcept;

}  // namespace bmr::platform
