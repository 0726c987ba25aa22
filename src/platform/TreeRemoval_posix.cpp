#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/TreeRemoval.h"

namespace bmr::platform {

EntryKind inspectEntry(const std::filesystem::path& path) {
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

bool removeLink(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace bmr::platform
