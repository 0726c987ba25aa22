#include <windows.h>

#include <algorithm>
#include <string>

#include "common/PathText.h"
#include "patcher/PatcherErrors.h"
#include "patcher/ReadOnlyFile.h"
#include "platform/WinText.h"

namespace bmr {

platform::FileHandle openRegularFile(const std::filesystem::path& path) {
    // Others may go on reading, and the file may be renamed or replaced while it is open.
    platform::FileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) {
        throw FileError(win::lastErrorText("cannot open " + utf8Of(path)));
    }
    // Only a file on disk: reading a pipe or a device (a console named like a game file)
    // would wait forever.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        throw FileError("cannot read " + utf8Of(path) + ": not a regular file");
    }
    return file;
}

ReadOnlyFile::ReadOnlyFile(const std::filesystem::path& path) : path_(path), file_(openRegularFile(path)) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file_.get(), &size)) {
        throw FileError(win::lastErrorText("cannot read the size of " + utf8Of(path)));
    }
    size_ = static_cast<std::uint64_t>(size.QuadPart);
}

ReadOnlyFile::~ReadOnlyFile() = default;

void ReadOnlyFile::readAt(std::uint64_t offset, char* buffer, std::size_t n) const {
    while (n > 0) {
        // On a handle opened for synchronous use, the offset in OVERLAPPED makes the read
        // positional and the call still waits for it.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file_.get(), buffer, want, &got, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) {
                got = 0;
            } else {
                throw FileError(win::lastErrorText("cannot read " + utf8Of(path_)));
            }
        }
        if (got == 0) {
            throw FileError("cannot read " + utf8Of(path_) + ": it became shorter while being read");
        }
        buffer += got;
        n -= got;
        offset += got;
    }
}

}  // namespace bmr
