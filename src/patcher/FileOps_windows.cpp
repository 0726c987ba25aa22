// The patcher's file layer on Windows: wide-character paths, exclusive creation,
// MoveFileExW for the final rename, and the move-aside of an installed file in use.
#include <windows.h>

#include <vector>

#include "common/PathText.h"
#include "patcher/FileOps.h"
#include "patcher/PatcherErrors.h"
#include "platform/WinHandle.h"
#include "platform/WinRandom.h"
#include "platform/WinText.h"

namespace bmr {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwLastError(const std::string& what) { throw FileError(win::lastErrorText(what)); }

HANDLE asHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// A name nobody else picks.
std::string randomPart() {
    auto part = win::randomHex(8);
    if (!part) {
        throw FileError("cannot make a temporary name: the system's random source failed");
    }
    return *part;
}

bool moveReplacing(const fs::path& from, const fs::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// The errors of a target that is in use, mapped into a process or marked read-only:
// it cannot be replaced, but it can usually still be renamed.
bool inUse(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_USER_MAPPED_FILE;
}

void copyToSibling(const fs::path& source, const fs::path& target, TempFile& sibling,
                   const std::function<void(std::uint64_t)>& beforeWrite) {
    const win::Handle in(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in.valid()) {
        throwLastError("cannot open " + utf8Of(source));
    }
    std::vector<char> buffer(1 << 20);
    while (true) {
        DWORD n = 0;
        if (!ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
            throwLastError("cannot read " + utf8Of(source) + " for " + utf8Of(target));
        }
        if (n == 0) {
            break;
        }
        if (beforeWrite) {
            beforeWrite(n);
        }
        sibling.write(std::string_view(buffer.data(), n));
    }
}

}  // namespace

TempFile::TempFile(const fs::path& directory, std::string_view prefix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = directory / pathFromUtf8(std::string(prefix) + randomPart());
        // No delete sharing for others: nobody removes or renames the file under us.
        const HANDLE h = CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<std::intptr_t>(h);
            path_ = candidate;
            return;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    throwLastError("cannot create a temporary file in " + utf8Of(directory));
}

TempFile::~TempFile() {
    if (handle_ != -1) {
        CloseHandle(asHandle(handle_));
    }
    if (!released_) {
        DeleteFileW(path_.c_str());
    }
}

void TempFile::write(std::string_view data) {
    while (!data.empty()) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD n = 0;
        if (!WriteFile(asHandle(handle_), data.data(), piece, &n, nullptr)) {
            throwLastError("cannot write " + utf8Of(path_));
        }
        if (n == 0) {
            throw FileError(win::errorText("cannot write " + utf8Of(path_), ERROR_DISK_FULL));
        }
        data.remove_prefix(n);
    }
}

void TempFile::syncAndClose() {
    const HANDLE h = asHandle(handle_);
    handle_ = -1;
    if (!FlushFileBuffers(h)) {
        const DWORD error = GetLastError();
        CloseHandle(h);
        throw FileError(win::errorText("cannot sync " + utf8Of(path_), error));
    }
    if (!CloseHandle(h)) {
        throwLastError("cannot close " + utf8Of(path_));
    }
}

void TempFile::close() {
    const HANDLE h = asHandle(handle_);
    handle_ = -1;
    if (!CloseHandle(h)) {
        throwLastError("cannot close " + utf8Of(path_));
    }
}

void installAtomically(const fs::path& source, const fs::path& target,
                       const std::function<void(std::uint64_t)>& beforeWrite) {
    if (moveReplacing(source, target)) {
        return;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_SAME_DEVICE) {
        // Another volume: copy beside the target so that the final step is still one rename.
        const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(L".");
        TempFile sibling(dir, "." + utf8Of(target.filename()) + ".bmr-");
        copyToSibling(source, target, sibling, beforeWrite);
        sibling.syncAndClose();
        installAtomically(sibling.path(), target);
        sibling.release();
        DeleteFileW(source.c_str());
        return;
    }
    if (!inUse(error) || GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
        throw FileError(win::errorText("cannot move " + utf8Of(source) + " to " + utf8Of(target), error));
    }
    // The installed file is held open (or mapped) by another process. Renaming it is
    // still allowed when the holder shares delete access, as the loader does for a
    // running program: it goes beside source, on the same volume, and stays there.
    const fs::path dir = source.has_parent_path() ? source.parent_path() : fs::path(L".");
    const fs::path aside = dir / pathFromUtf8("bmr-old-" + randomPart() + "-" + utf8Of(target.filename()));
    if (!MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD asideError = GetLastError();
        throw FileError(win::errorText("cannot replace " + utf8Of(target) + " (" +
                                           win::errorText("in use", error) + "), nor move it aside",
                                       asideError));
    }
    if (!moveReplacing(source, target)) {
        const DWORD moveError = GetLastError();
        // Put the old content back rather than leave nothing at target.
        MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        throw FileError(win::errorText("cannot move " + utf8Of(source) + " to " + utf8Of(target), moveError));
    }
}

}  // namespace bmr
