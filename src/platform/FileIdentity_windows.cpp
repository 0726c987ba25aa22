#include <windows.h>

#include "patcher/FileIdentity.h"
#include "platform/WinHandle.h"

namespace bmr {

namespace {

// FILETIME-style counts of 100 ns since 1601 to nanoseconds since 1970.
std::int64_t unixNanoseconds(const LARGE_INTEGER& t) {
    constexpr std::int64_t epochDifference = 116444736000000000LL;
    return (t.QuadPart - epochDifference) * 100;
}

}  // namespace

std::optional<FileIdentity> identifyFile(const std::filesystem::path& path) {
    // Attributes only: works on a file another process holds open for writing.
    const win::Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return std::nullopt;
    }
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic)) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) {
        return std::nullopt;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::nullopt;
    }
    FileIdentity id;
    id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    id.mtimeNs = unixNanoseconds(basic.LastWriteTime);
    id.ctimeNs = unixNanoseconds(basic.ChangeTime);
    id.device = info.dwVolumeSerialNumber;
    id.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return id;
}

}  // namespace bmr
