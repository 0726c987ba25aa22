#include <windows.h>

#include "platform/FileIdentity.h"
#include "platform/WinHandle.h"

namespace bmr {

namespace {

// FILETIME-style counts of 100 ns since 1601 to seconds and nanoseconds since 1970;
// unsigned, so that no count overflows on the way.
FileTime unixTime(const LARGE_INTEGER& t) {
    constexpr std::uint64_t ticksPerSecond = 10000000;
    constexpr std::int64_t secondsFrom1601To1970 = 11644473600;
    const auto ticks = static_cast<std::uint64_t>(t.QuadPart);
    return {static_cast<std::int64_t>(ticks / ticksPerSecond) - secondsFrom1601To1970,
            static_cast<std::uint32_t>(ticks % ticksPerSecond * 100)};
}

}  // namespace

std::optional<FileIdentity> identifyOpenFile(platform::FileHandle::Native file) {
    // Only a file on disk: a pipe or a device is no installed file.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        return std::nullopt;
    }
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) {
        return std::nullopt;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::nullopt;
    }
    FileIdentity id;
    id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    id.modified = unixTime(basic.LastWriteTime);
    id.changed = unixTime(basic.ChangeTime);
    id.device = info.dwVolumeSerialNumber;
    id.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return id;
}

std::optional<FileIdentity> identifyFile(const std::filesystem::path& path) {
    // Attributes only: works on a file another process holds open for writing.
    const win::Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return std::nullopt;
    }
    return identifyOpenFile(file.get());
}

}  // namespace bmr
