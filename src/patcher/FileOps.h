#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace bmr {

// A file created exclusively under a unique "bmr-" name, written without a buffering
// layer. Removed on destruction unless release() was called: the partial content of a
// failed attempt is garbage.
class TempFile {
public:
    explicit TempFile(const std::filesystem::path& directory, std::string_view prefix = "bmr-");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes all of data or throws FileError (a short write on a full disk included).
    void write(std::string_view data);
    // Flushes the content to the disk and closes the descriptor.
    void syncAndClose();
    // Closes the descriptor without flushing: for scratch files that are never installed.
    void close();
    // The file is someone else's now (renamed into place): do not remove it.
    void release() { released_ = true; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool released_ = false;
};

// Writes all of data to fd, or throws FileError naming what.
void writeAll(int fd, std::string_view data, const std::string& what);

// Puts the synced file source in place of target by one atomic rename, so that target
// is always either its old or its new content. When source lies on another volume,
// its content is first copied to a synced sibling of target, each piece announced to
// beforeWrite first (which may throw to stop). source is gone afterwards.
void installAtomically(const std::filesystem::path& source, const std::filesystem::path& target,
                       const std::function<void(std::uint64_t)>& beforeWrite = {});

// Creates directory (not its parents); one that exists already is emptied and reused.
void prepareTempdir(const std::filesystem::path& directory);

}  // namespace bmr
