#include <windows.h>

#include <algorithm>
#include <string>

#include "patcher/PatcherErrors.h"
#include "patcher/ReadOnlyFile.h"

namespace bmr {

namespace {

std::string lastErrorText() { return "Windows error " + std::to_string(GetLastError()); }

HANDLE asHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

ReadOnlyFile::ReadOnlyFile(const std::filesystem::path& path) : path_(path), handle_(0) {
    // Others may go on reading, and the file may be renamed or replaced while it is open.
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw FileError("cannot open " + path.string() + ": " + lastErrorText());
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) {
        const std::string error = lastErrorText();
        CloseHandle(h);
        throw FileError("cannot read the size of " + path.string() + ": " + error);
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    size_ = static_cast<std::uint64_t>(size.QuadPart);
}

ReadOnlyFile::~ReadOnlyFile() { CloseHandle(asHandle(handle_)); }

void ReadOnlyFile::readAt(std::uint64_t offset, char* buffer, std::size_t n) const {
    while (n > 0) {
        // On a handle opened for synchronous use, the offset in OVERLAPPED makes the read
        // positional and the call still waits for it.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(asHandle(handle_), buffer, want, &got, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) {
                got = 0;
            } else {
                throw FileError("cannot read " + path_.string() + ": " + lastErrorText());
            }
        }
        if (got == 0) {
            throw FileError("cannot read " + path_.string() + ": it became shorter while being read");
        }
        buffer += got;
        n -= got;
        offset += got;
    }
}

}  // namespace bmr
