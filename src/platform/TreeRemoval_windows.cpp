// libstdc++'s symlink_status does not see reparse points on Windows: a junction looks
// like a plain directory to it. The attributes tell them apart.
#include <windows.h>

#include "platform/TreeRemoval.h"
#include "platform/WinHandle.h"

namespace bmr::platform {

EntryKind inspectEntry(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // What cannot be examined is still tried, so that its removal reports the failure.
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryKind::Missing : EntryKind::Other;
    }
    return kindFromWindowsAttributes(attributes);
}

bool removeLink(const std::filesystem::path& path) {
    // Opened as the reparse point itself, and deleted through that handle: nothing it
    // leads to is reached.
    const win::Handle link(CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!link.valid()) {
        return false;
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(link.get(), FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace bmr::platform
