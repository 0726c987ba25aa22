#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/FileHandle.h"
#include "platform/FileIdentity.h"

namespace bmr::platform {

// Who may read a file the launcher writes.
enum class FileAccess {
    // What the file it replaces allowed (an execute bit, read access for other users); a
    // file new to its directory gets the ordinary 0644 (on Windows: what the directory
    // passes on).
    LikeTarget,
    // The user alone, from the file's creation on: mode 0600, or on Windows an access
    // list that names the user only and inherits nothing. For files that may hold cookies.
    Private,
};

struct ReplaceOptions {
    // Windows: a target held open or mapped by another process cannot be replaced, but it
    // can usually still be renamed; it is then moved to a fresh "bmr-old-" name in this
    // directory first, where it stays. Empty: replacing a target in use fails instead. A
    // directory at the target is never moved: replacing it fails ("Is a directory").
    std::filesystem::path asideDirectory;
    // When the new file lies on another volume than its target, its content is first
    // copied to a new file beside the target; each piece is announced here before it is
    // written, and the call may throw to stop the copy.
    std::function<void(std::uint64_t)> beforeCopy;
    // Windows: where a target moved aside goes when the new file then cannot take its place
    // and the target cannot be put back either (something took its name meanwhile): out of
    // the aside directory, which is emptied with whatever it holds, so that the only copy
    // of the old content stays, replacing an older one kept there. Empty: it stays aside.
    std::filesystem::path keepPath{};
    // Tests: runs once the target has been moved aside, before the new file takes its place.
    std::function<void()> afterMoveAside{};
};

// A file written in full before it takes the place of another by one rename, so that the
// target holds either its old content or the new, whatever happens in between: a crash,
// a kill, a full disk. Created exclusively under prefix + a unique part, written without
// a buffering layer, removed on destruction unless it was committed or released. Throws
// FileError.
class AtomicFile {
public:
    // directory: beside the target, or any directory on the target's volume.
    AtomicFile(const std::filesystem::path& directory, std::string_view prefix,
               FileAccess access = FileAccess::LikeTarget);
    // A file under a name of its own, for content a later process may take up again: made
    // new at path (nothing may be there yet), or with keep, the regular file at path opened
    // (a link there is not followed), cut to its first *keep bytes and written on after them.
    // Throws FileError, also when that file holds fewer bytes.
    AtomicFile(const std::filesystem::path& path, std::optional<std::uint64_t> keep);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes all of data (a short write on a full disk is an error too).
    void write(std::string_view data);

    // Puts the content in place of target: flushed to the disk, renamed over target, the
    // rename itself flushed. Gives the identity of the file as it was written, read from
    // its own handle: a file someone puts at target a moment later has another.
    FileIdentity commit(const std::filesystem::path& target, const ReplaceOptions& options = {});

    // For a file that is not put in place by commit: flushes the content to the disk.
    void sync();
    // Closes the file; it stays on disk until destruction or release.
    void close();
    // The file is someone else's now: it is not removed on destruction.
    void release() { owned_ = false; }

private:
    std::filesystem::path path_;
    FileAccess access_;
    FileHandle handle_;
    bool owned_ = true;
};

// The last step of commit for a file that is already synced and closed: source takes the
// place of target and is gone afterwards. Its access is made like the target's.
void replaceWith(const std::filesystem::path& source, const std::filesystem::path& target,
                 const ReplaceOptions& options = {});

}  // namespace bmr::platform
