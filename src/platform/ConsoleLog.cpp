/*
 * Copies what the process prints on std::cout and std::cerr into a log file made anew at each
 * start. installConsoleLog finds the directory from the environment, opens the file after removing
 * older ones and swaps both streams' buffers for TeeBuffers. From then on output passes through
 * overflow or xsputn to the console's own buffer and to ConsoleLog::write, which gathers
 * characters per thread and appends a line once its newline arrives. Both TeeBuffers share one
 * ConsoleLog, so its mutex guards the pending lines and the file, while each TeeBuffer's mutex
 * guards its own console side.
 */
#include "platform/ConsoleLog.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

#include "common/PathText.h"
#include "platform/SystemInfo.h"

namespace bmr::platform {
namespace {

namespace fs = std::filesystem;

// On win32 a drive letter alone is not enough: "C:\logs" passes, but "C:logs" depends on that
// drive's current directory and fails.
bool isAbsolute(const std::string& systemName, const std::string& path) {
    if (systemName == "win32") {
        return path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    }
    return !path.empty() && path.front() == '/';
}

std::optional<std::string> absoluteVariable(const std::string& systemName, const EnvironmentLookup& env,
                                            const char* name) {
    auto value = env(name);
    if (!value || !isAbsolute(systemName, *value)) {
        return std::nullopt;
    }
    // Trailing separators go because the callers append their own: "/home/u//" becomes "/home/u".
    // The size test keeps a lone "/" from becoming empty.
    while (value->size() > 1 && (value->back() == '/' || value->back() == '\\')) {
        value->pop_back();
    }
    return value;
}

std::string timeStamp(std::chrono::system_clock::time_point now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

bool isLogOf(const std::string& name, const std::string& program) {
    const std::string prefix = program + "-";
    // The length test demands at least one character between prefix and suffix: for program
    // "launcher", "launcher-.log" has 13 characters, not more than 9 + 4, and is refused.
    return name.size() > prefix.size() + 4 && name.rfind(prefix, 0) == 0 &&
           name.compare(name.size() - 4, 4, ".log") == 0;
}

// The names sort by time, since the stamp is fixed-width; which of two starts within one
// second goes first hardly matters.
void removeOldest(const fs::path& directory, const std::string& program, std::size_t keep) {
    std::vector<std::string> names;
    std::error_code ec;
    // A failed listing ends the loop without throwing. increment sets ec afresh, so a failed
    // is_regular_file skips just that entry.
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = utf8Of(it->path().filename());
        if (isLogOf(name, program) && it->is_regular_file(ec)) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    // Written as a sum because names.size() - keep would wrap around when there are fewer files
    // than keep. With 7 names and keep 4, the first 3 go.
    for (std::size_t i = 0; i + keep < names.size(); ++i) {
        fs::remove(directory / pathFromUtf8(names[i]), ec);  // one that cannot go is tried at the next start
    }
}

std::string& installedPath() {
    static std::string path;
    return path;
}

}  // namespace

std::optional<std::string> logDirectoryFor(const std::string& systemName, const EnvironmentLookup& env) {
    if (systemName == "win32") {
        // Not under %LOCALAPPDATA%\Blimmerton, the installer's default installation: there
        // the logs would share the game's folder and keep it from being removed.
        const auto local = absoluteVariable(systemName, env, "LOCALAPPDATA");
        return local ? std::optional(*local + "\\Blimmerton Launcher\\logs") : std::nullopt;
    }
    const auto home = absoluteVariable(systemName, env, "HOME");
    if (systemName == "darwin") {
        return home ? std::optional(*home + "/Library/Logs/Blimmerton") : std::nullopt;
    }
    if (const auto state = absoluteVariable(systemName, env, "XDG_STATE_HOME")) {
        return *state + "/blimmerton";
    }
    return home ? std::optional(*home + "/.local/state/blimmerton") : std::nullopt;
}

std::unique_ptr<ConsoleLog> ConsoleLog::open(const std::string& directory, const std::string& program,
                                             std::chrono::system_clock::time_point now, std::size_t keep) {
    const fs::path dir = pathFromUtf8(directory);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        throw std::system_error(ec, "cannot make the log directory " + directory);
    }
    // The file about to be made counts towards keep: with 5, four old ones stay. A keep of 0 still
    // leaves the new file.
    removeOldest(dir, program, keep > 0 ? keep - 1 : 0);
    const std::string stamp = program + "-" + timeStamp(now);
    // Starts within the same second get "-2", "-3" and so on, up to "-100". Trying to create the
    // file is the test for a free name, so two processes cannot both take one.
    for (int n = 1;; ++n) {
        const std::string name = n == 1 ? stamp + ".log" : stamp + "-" + std::to_string(n) + ".log";
        const std::string path = utf8Of(dir / pathFromUtf8(name));
        try {
            return std::unique_ptr<ConsoleLog>(new ConsoleLog(path, createLogFile(path)));
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::file_exists || n == 100) {
                throw;
            }
        }
    }
}

void ConsoleLog::write(std::string_view text) {
    std::lock_guard guard(mutex_);
    const auto [slot, added] = pending_.try_emplace(std::this_thread::get_id());
    std::string& pending = slot->second;
    for (const char c : text) {
        if (c == '\r') {
            pending.clear();
        } else {
            pending += c;
            // The newline is stored first, so the whole line goes out in one append. For
            // "10%\r20%\n" the file receives "20%\n".
            if (c == '\n') {
                appendToLogFile(file_, pending);  // a full disk must not stop the console
                pending.clear();
            }
        }
    }
    if (pending.empty()) {
        pending_.erase(slot);  // the patch run's threads come and go
    }
}

// Entries are emptied, not erased, since erasing would invalidate the loop's iterator. No newline
// is added, so the rest of a line continues where it stopped.
void ConsoleLog::flush() {
    std::lock_guard guard(mutex_);
    for (auto& [thread, pending] : pending_) {
        if (!pending.empty()) {
            appendToLogFile(file_, pending);
            pending.clear();
        }
    }
}

// No put area is ever set, so single characters arrive here. The lock is left to xsputn, because
// mutex_ is not recursive.
TeeBuffer::int_type TeeBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
}

std::streamsize TeeBuffer::xsputn(const char* s, std::streamsize n) {
    std::lock_guard guard(mutex_);
    if (console_ != nullptr) {
        console_->sputn(s, n);
    }
    log_.write(std::string_view(s, static_cast<std::size_t>(n)));
    // Reports full success whatever the console took; a smaller count would set the stream's
    // badbit and stop later output from reaching the log.
    return n;
}

// Leaves the log alone: finished lines are already appended, and an unfinished one must stay
// pending so that a later carriage return can still drop it.
int TeeBuffer::sync() {
    std::lock_guard guard(mutex_);
    if (console_ != nullptr) {
        console_->pubsync();
    }
    return 0;
}

void installConsoleLog(const std::string& program) {
    const auto directory = logDirectoryFor(systemName(), [](const char* name) { return environmentVariable(name); });
    if (!directory) {
        std::cout << "No log file: the user's log directory is unknown." << std::endl;
        return;
    }
    std::unique_ptr<ConsoleLog> log;
    try {
        log = ConsoleLog::open(*directory, program, std::chrono::system_clock::now(), 5);
    } catch (const std::system_error& e) {
        std::cout << "No log file: " << e.what() << std::endl;
        return;
    }
    // Kept to the end of the process, as are the two streams that write into them.
    static std::unique_ptr<ConsoleLog> kept = std::move(log);
    static TeeBuffer out(std::cout.rdbuf(), *kept);
    static TeeBuffer err(std::cerr.rdbuf(), *kept);
    std::cout.rdbuf(&out);
    std::cerr.rdbuf(&err);
    installedPath() = kept->path();
}

const std::string& consoleLogPath() { return installedPath(); }

}  // namespace bmr::platform
