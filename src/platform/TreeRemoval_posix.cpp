// The walk holds a descriptor for every directory it is in and reaches each entry through
// it (fstatat, openat, unlinkat), so that no path is resolved twice: what another account
// swaps in while the walk runs is seen as what it is.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileHandle.h"
#include "platform/TreeRemoval.h"

namespace bmr::platform {
namespace fs = std::filesystem;

namespace {

EntryKind kindAt(int directory, const std::string& name) {
    struct stat st {};
    if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // What cannot be examined is still tried, so that its removal reports the failure.
        return errno == ENOENT ? EntryKind::Missing : EntryKind::Other;
    }
    if (S_ISLNK(st.st_mode)) {
        return EntryKind::Link;
    }
    return S_ISDIR(st.st_mode) ? EntryKind::Directory : EntryKind::Other;
}

// The names in the open directory, read in full before any is removed.
std::optional<std::vector<std::string>> namesIn(int directory) {
    const int listing = ::dup(directory);
    if (listing < 0) {
        return std::nullopt;
    }
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return std::nullopt;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    const bool complete = errno == 0;
    ::closedir(dir);
    if (!complete) {
        return std::nullopt;
    }
    return names;
}

bool unlinked(int directory, const std::string& name, int flags) {
    return ::unlinkat(directory, name.c_str(), flags) == 0 || errno == ENOENT;
}

class Walk {
public:
    explicit Walk(const WalkHooks& hooks) : hooks_(hooks) {}

    EntryKind kindOf(int directory, const std::string& name, const fs::path& path) const {
        const EntryKind seen = kindAt(directory, name);
        return hooks_.kindOf ? hooks_.kindOf(path, seen) : seen;
    }

    // The directory name of the open directory parent, opened from it; a link there now
    // (the entry was swapped since it was seen) gives ELOOP or ENOTDIR instead.
    FileHandle enter(int parent, const std::string& name, const fs::path& path) const {
        if (hooks_.beforeEntering) {
            hooks_.beforeEntering(path);
        }
        return FileHandle(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }

    bool removeContents(int directory, const fs::path& path) const {
        const auto names = namesIn(directory);
        if (!names) {
            return false;
        }
        bool all = true;
        for (const auto& name : *names) {
            all = remove(directory, name, path / name) && all;
        }
        return all;
    }

    // Removes the entry name of the open directory parent, and everything beneath it.
    bool remove(int parent, const std::string& name, const fs::path& path) const {
        switch (kindOf(parent, name, path)) {
            case EntryKind::Missing:
                return true;
            case EntryKind::Link:
            case EntryKind::Other:
                // A link goes itself; a directory taken for one cannot be unlinked, and stays.
                return unlinked(parent, name, 0);
            case EntryKind::Directory:
                break;
        }
        const FileHandle directory = enter(parent, name, path);
        if (!directory.valid()) {
            if (errno == ELOOP || errno == ENOTDIR) {
                // No longer a directory: what is there now goes as itself, not followed.
                return unlinked(parent, name, 0);
            }
            return errno == ENOENT;
        }
        const bool all = removeContents(directory.get(), path);
        // A link swapped in meanwhile is refused here (ENOTDIR) and stays.
        return unlinked(parent, name, AT_REMOVEDIR) && all;
    }

private:
    const WalkHooks& hooks_;
};

// The directory that holds path, reached by its path; and the last part of path.
struct Place {
    FileHandle parent;
    std::string name;
};

std::optional<Place> placeOf(const fs::path& path) {
    const fs::path whole = path.has_filename() ? path : path.parent_path();
    if (!whole.has_filename()) {
        errno = EINVAL;
        return std::nullopt;
    }
    const fs::path parent = whole.has_parent_path() ? whole.parent_path() : fs::path(".");
    FileHandle handle(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle.valid()) {
        return std::nullopt;
    }
    return Place{std::move(handle), whole.filename().string()};
}

}  // namespace

EntryKind inspectEntry(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // What cannot be examined is still tried, so that its removal reports the failure.
        return errno == ENOENT ? EntryKind::Missing : EntryKind::Other;
    }
    if (S_ISLNK(st.st_mode)) {
        return EntryKind::Link;
    }
    return S_ISDIR(st.st_mode) ? EntryKind::Directory : EntryKind::Other;
}

bool removeLink(const fs::path& path) { return ::unlink(path.c_str()) == 0; }

bool removeTree(const fs::path& path, const WalkHooks& hooks) {
    const auto place = placeOf(path);
    if (!place) {
        // A tree whose directory does not exist is not there either.
        return errno == ENOENT;
    }
    return Walk(hooks).remove(place->parent.get(), place->name, path);
}

bool emptyDirectory(const fs::path& path, const WalkHooks& hooks) {
    const auto place = placeOf(path);
    if (!place) {
        return false;
    }
    const Walk walk(hooks);
    if (walk.kindOf(place->parent.get(), place->name, path) != EntryKind::Directory) {
        return false;
    }
    const FileHandle directory = walk.enter(place->parent.get(), place->name, path);
    return directory.valid() && walk.removeContents(directory.get(), path);
}

}  // namespace bmr::platform
