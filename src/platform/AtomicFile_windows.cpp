// Atomic files on Windows: wide-character paths, exclusive creation, MoveFileExW for the
// final rename, private access lists, and the move-aside of an installed file in use.
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/Errors.h"
#include "common/PathText.h"
#include "platform/AtomicFile.h"
#include "platform/WinHandle.h"
#include "platform/WinRandom.h"
#include "platform/WinText.h"

namespace bmr::platform {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwLastError(const std::string& what) { throw FileError(win::lastErrorText(what)); }

// A name nobody else picks: a guessable name beside a file of cookies is not worth the save.
std::string randomPart() {
    auto part = win::randomHex(8);
    if (!part) {
        throw FileError("cannot make a temporary name: the system's random source failed");
    }
    return *part;
}

struct LocalMemory {
    void* p = nullptr;
    LocalMemory() = default;
    ~LocalMemory() { LocalFree(p); }
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;
};

// The current user's SID as text, for an access list that names only that user.
std::wstring currentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        throwLastError("cannot read the current user");
    }
    const win::Handle tokenHandle(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    auto buffer = std::make_unique<unsigned char[]>(size);
    if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
        throwLastError("cannot read the current user");
    }
    LocalMemory text;
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid)) {
        throwLastError("cannot read the current user");
    }
    text.p = sid;
    return sid;
}

bool moveReplacing(const fs::path& from, const fs::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// The errors of a target that is in use, mapped into a process or marked read-only:
// it cannot be replaced, but it can usually still be renamed. A directory at the target
// gives the first of them too; it is told apart by what the target is (see installedFile).
bool inUse(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_USER_MAPPED_FILE;
}

// Renames the open file to `to`, through its handle: the file moved is the one that was
// opened and examined, whatever takes its old name meanwhile.
bool renameThrough(HANDLE file, const fs::path& to, bool replace) {
    const std::wstring name = to.wstring();
    const std::size_t bytes = name.size() * sizeof(wchar_t);
    FILE_RENAME_INFO header{};
    header.ReplaceIfExists = replace ? TRUE : FALSE;
    header.RootDirectory = nullptr;
    header.FileNameLength = static_cast<DWORD>(bytes);
    // The name runs on past the structure's end.
    std::vector<unsigned char> buffer(sizeof header + bytes);
    std::memcpy(buffer.data(), &header, offsetof(FILE_RENAME_INFO, FileName));
    std::memcpy(buffer.data() + offsetof(FILE_RENAME_INFO, FileName), name.data(), bytes);
    return SetFileInformationByHandle(file, FileRenameInfo, buffer.data(), static_cast<DWORD>(buffer.size())) != 0;
}

// The file installed at target, opened as itself to be moved aside: not a directory, and
// not what a junction or a link there leads to. A directory is never moved, so never lost
// with the aside directory's content: that fails the same way it does elsewhere.
win::Handle installedFile(const fs::path& source, const fs::path& target, DWORD replaceError) {
    win::Handle installed(CreateFileW(target.c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!installed.valid()) {
        const DWORD openError = GetLastError();
        if (openError == ERROR_FILE_NOT_FOUND || openError == ERROR_PATH_NOT_FOUND) {
            throw FileError(win::errorText("cannot move " + utf8Of(source) + " to " + utf8Of(target), replaceError));
        }
        throw FileError(win::errorText("cannot replace " + utf8Of(target) + " (" +
                                           win::errorText("in use", replaceError) + "), nor move it aside",
                                       openError));
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(installed.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
        throwLastError("cannot examine " + utf8Of(target));
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw FileError("cannot move " + utf8Of(source) + " to " + utf8Of(target) + ": Is a directory");
    }
    return installed;
}

fs::path directoryOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path(L"."); }

FileIdentity identityOf(const FileHandle& file, const fs::path& path) {
    const auto identity = identifyOpenFile(file.get());
    if (!identity) {
        throwLastError("cannot examine " + utf8Of(path));
    }
    return *identity;
}

// The identity of the file once it is in place, read from its own handle. A rename keeps a
// file on its volume; the volume is read before it, since Wine loses track of an open
// file's volume once another handle has renamed it (and reports serial number 0).
class IdentityAcrossRename {
public:
    IdentityAcrossRename(const FileHandle& file, const fs::path& source)
        : file_(file), device_(identityOf(file, source).device) {}
    FileIdentity after(const fs::path& target) const {
        FileIdentity identity = identityOf(file_, target);
        identity.device = device_;
        return identity;
    }

private:
    const FileHandle& file_;
    std::uint64_t device_;
};

// Another volume: the content is copied beside the target, so that the last step is
// still one rename there.
FileIdentity copyBeside(const FileHandle& file, const fs::path& source, const fs::path& target, FileAccess access,
                        const ReplaceOptions& options) {
    AtomicFile sibling(directoryOf(target), "." + utf8Of(target.filename()) + ".bmr-", access);
    std::vector<char> buffer(1 << 20);
    for (std::uint64_t offset = 0;;) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, &at)) {
            if (GetLastError() != ERROR_HANDLE_EOF) {
                throwLastError("cannot read " + utf8Of(source) + " for " + utf8Of(target));
            }
            n = 0;
        }
        if (n == 0) {
            break;
        }
        if (options.beforeCopy) {
            options.beforeCopy(n);
        }
        sibling.write(std::string_view(buffer.data(), n));
        offset += n;
    }
    const FileIdentity identity = sibling.commit(target, options);
    DeleteFileW(source.c_str());
    return identity;
}

// source, open as file and flushed, takes the place of target.
FileIdentity replaceFrom(const FileHandle& file, const fs::path& source, const fs::path& target, FileAccess access,
                         const ReplaceOptions& options) {
    const IdentityAcrossRename identity(file, source);
    if (moveReplacing(source, target)) {
        return identity.after(target);
    }
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_SAME_DEVICE) {
        return copyBeside(file, source, target, access, options);
    }
    if (!inUse(error) || options.asideDirectory.empty()) {
        throw FileError(win::errorText("cannot move " + utf8Of(source) + " to " + utf8Of(target), error));
    }
    // The installed file is held open (or mapped) by another process. Renaming it is
    // still allowed when the holder shares delete access, as the loader does for a
    // running program: it goes to the aside directory, on the same volume, and stays there.
    const win::Handle installed = installedFile(source, target, error);
    const fs::path aside =
        options.asideDirectory / pathFromUtf8("bmr-old-" + randomPart() + "-" + utf8Of(target.filename()));
    if (!renameThrough(installed.get(), aside, false)) {
        const DWORD asideError = GetLastError();
        throw FileError(win::errorText("cannot replace " + utf8Of(target) + " (" + win::errorText("in use", error) +
                                           "), nor move it aside",
                                       asideError));
    }
    if (options.afterMoveAside) {
        options.afterMoveAside();
    }
    if (moveReplacing(source, target)) {
        return identity.after(target);
    }
    const DWORD moveError = GetLastError();
    const std::string failure = win::errorText("cannot move " + utf8Of(source) + " to " + utf8Of(target), moveError);
    // Put the old content back rather than leave nothing at target.
    if (renameThrough(installed.get(), target, false)) {
        throw FileError(failure);
    }
    const std::string notBack = win::lastErrorText("nor put the installed file back");
    // Its only copy now lies in the aside directory, which the run's clean-up empties: it
    // moves on to where no clean-up reaches and the next run puts it back from.
    if (!options.keepPath.empty()) {
        std::error_code ec;
        fs::create_directories(options.keepPath.parent_path(), ec);
        if (renameThrough(installed.get(), options.keepPath, true)) {
            throw FileError(failure + ", " + notBack + "; it is kept as " + utf8Of(options.keepPath));
        }
    }
    throw FileError(failure + ", " + notBack + "; it is left as " + utf8Of(aside));
}

}  // namespace

AtomicFile::AtomicFile(const fs::path& directory, std::string_view prefix, FileAccess access) : access_(access) {
    LocalMemory descriptor;
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    if (access == FileAccess::Private) {
        // Private from its creation: the access list names the current user alone and
        // inherits nothing from the directory.
        const std::wstring sddl = L"D:P(A;;FA;;;" + currentUserSid() + L")";
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor.p,
                                                                  nullptr)) {
            throwLastError("cannot describe the access of a file in " + utf8Of(directory));
        }
        security.lpSecurityDescriptor = descriptor.p;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = directory / pathFromUtf8(std::string(prefix) + randomPart());
        // Others may not write it; delete sharing lets the file be renamed into place while it
        // is open here, so that its identity can be read from this handle afterwards.
        const HANDLE h = CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                     &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            handle_ = FileHandle(h);
            path_ = candidate;
            return;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    throwLastError("cannot create a temporary file in " + utf8Of(directory));
}

AtomicFile::AtomicFile(const fs::path& path, std::optional<std::uint64_t> keep)
    : path_(path), access_(FileAccess::LikeTarget) {
    // The sharing of the constructor above; a reparse point is opened as itself, not followed.
    const HANDLE h =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    keep ? OPEN_EXISTING : CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throwLastError("cannot open " + utf8Of(path));
    }
    handle_ = FileHandle(h);
    if (!keep) {
        return;
    }
    // Not created here: a failure below must leave the file where it was.
    owned_ = false;
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    if (!GetFileInformationByHandle(h, &info) || !GetFileSizeEx(h, &size)) {
        throwLastError("cannot examine " + utf8Of(path));
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        static_cast<std::uint64_t>(size.QuadPart) < *keep) {
        throw FileError("cannot continue " + utf8Of(path) + ": it holds fewer than " + std::to_string(*keep) +
                        " bytes");
    }
    LARGE_INTEGER length{};
    length.QuadPart = static_cast<LONGLONG>(*keep);
    if (!SetFilePointerEx(h, length, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
        throwLastError("cannot cut " + utf8Of(path));
    }
    owned_ = true;
}

AtomicFile::~AtomicFile() {
    handle_.close();
    if (owned_) {
        DeleteFileW(path_.c_str());
    }
}

void AtomicFile::write(std::string_view data) {
    while (!data.empty()) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD n = 0;
        if (!WriteFile(handle_.get(), data.data(), piece, &n, nullptr)) {
            throwLastError("cannot write " + utf8Of(path_));
        }
        if (n == 0) {
            throw FileError(win::errorText("cannot write " + utf8Of(path_), ERROR_DISK_FULL));
        }
        data.remove_prefix(n);
    }
}

void AtomicFile::sync() {
    if (!FlushFileBuffers(handle_.get())) {
        throwLastError("cannot sync " + utf8Of(path_));
    }
}

void AtomicFile::close() {
    if (!handle_.close()) {
        throwLastError("cannot close " + utf8Of(path_));
    }
}

FileIdentity AtomicFile::commit(const fs::path& target, const ReplaceOptions& options) {
    sync();
    const FileIdentity identity = replaceFrom(handle_, path_, target, access_, options);
    owned_ = false;
    // The content is on the disk and in place: what closing reports changes nothing now.
    handle_.close();
    return identity;
}

void replaceWith(const fs::path& source, const fs::path& target, const ReplaceOptions& options) {
    const FileHandle file(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        throwLastError("cannot open " + utf8Of(source));
    }
    replaceFrom(file, source, target, FileAccess::LikeTarget, options);
}

}  // namespace bmr::platform
