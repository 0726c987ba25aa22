/*
 * Creates the log file and appends to it with POSIX calls, for ConsoleLog.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/ConsoleLog.h"

namespace bmr::platform {

FileHandle createLogFile(const std::string& path) {
    // Close-on-exec: the game is started meanwhile and must not inherit it.
    FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600));
    if (!file.valid()) {
        // O_EXCL makes an existing name fail with EEXIST, which equals std::errc::file_exists in
        // this category; ConsoleLog::open relies on that to try the next name.
        throw std::system_error(errno, std::generic_category(), "cannot create the log file " + path);
    }
    return file;
}

bool appendToLogFile(const FileHandle& file, std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t n = ::write(file.get(), text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        // write may take only part of the text, so the loop continues with the rest.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace bmr::platform
