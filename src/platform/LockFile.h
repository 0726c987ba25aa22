#pragma once

#include <filesystem>
#include <optional>

#include "platform/FileHandle.h"

namespace bmr::platform {

// An exclusive lock on one file, between processes and between the handles of one process
// alike. The system drops it with the handle, so a process that is killed never leaves it
// held. The file records the holder's process id, for those who wait to name it.
class LockFile {
public:
    // Opens path, creating it when missing. Where it cannot be created or written (a
    // read-only installation) an existing file is opened for reading, which locks just as
    // well; nullopt when there is none. Any other failure throws FileError.
    static std::optional<LockFile> open(const std::filesystem::path& path);

    // Takes the lock without waiting; false when another handle holds it.
    bool tryLock();
    // Takes the lock, waiting for as long as another handle holds it.
    void lock();
    // Writes this process's id into the file when it is writable; for the holder.
    void recordHolder();
    // The process id the holder recorded; nullopt when none is readable (an old holder, or
    // one that could not write).
    std::optional<unsigned long> holder() const;

private:
    LockFile(FileHandle handle, std::filesystem::path path, bool writable)
        : handle_(std::move(handle)), path_(std::move(path)), writable_(writable) {}

    FileHandle handle_;
    std::filesystem::path path_;
    bool writable_;
};

// The text a holder records: its process id in decimal and a newline; nullopt when text is
// anything else.
std::optional<unsigned long> parseHolder(std::string_view text);

}  // namespace bmr::platform
