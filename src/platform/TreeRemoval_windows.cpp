// The walk holds a handle for every directory it is in: it lists a directory through its
// handle, opens each entry relative to that handle (NtCreateFile with a root directory,
// the counterpart of openat) as the entry itself, never what a reparse point leads to,
// and deletes through the entry's own handle. No path is resolved twice, so a directory
// swapped for a junction or a link while the walk runs is not followed.
//
// libstdc++'s symlink_status does not see reparse points on Windows: a junction looks
// like a plain directory to it. The attributes tell them apart.
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/TreeRemoval.h"
#include "platform/WinHandle.h"

// ntdll's, declared in the driver kit's headers only.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                                               PIO_STATUS_BLOCK ioStatus, PVOID information, ULONG length,
                                               FILE_INFORMATION_CLASS informationClass, BOOLEAN singleEntry,
                                               PUNICODE_STRING fileName, BOOLEAN restartScan);

namespace bmr::platform {
namespace fs = std::filesystem;

namespace {

constexpr NTSTATUS STATUS_NOT_A_DIRECTORY_VALUE = static_cast<NTSTATUS>(0xC0000103L);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND_VALUE = static_cast<NTSTATUS>(0xC0000034L);
constexpr ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK ENTRY_ACCESS = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ACCESS_MASK DIRECTORY_ACCESS = ENTRY_ACCESS | FILE_LIST_DIRECTORY;

struct Entry {
    std::wstring name;
    DWORD attributes = 0;
    std::int64_t id = 0;  // the file system's number for it; 0 where it keeps none
};

// Records as the system lays them out: each begins on an 8-byte boundary.
using RecordBuffer = std::vector<std::uint64_t>;
constexpr std::size_t RECORD_BUFFER_WORDS = 8192;

template <typename Record>
void readRecords(const RecordBuffer& buffer, std::vector<Entry>& entries) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    for (std::size_t offset = 0;;) {
        const auto* record = reinterpret_cast<const Record*>(bytes + offset);
        std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..") {
            entries.push_back({std::move(name), record->FileAttributes, record->FileId.QuadPart});
        }
        if (record->NextEntryOffset == 0) {
            return;
        }
        offset += record->NextEntryOffset;
    }
}

// The entries of the open directory, listed through its handle in full before any is removed.
std::optional<std::vector<Entry>> entriesOf(HANDLE directory) {
    RecordBuffer buffer(RECORD_BUFFER_WORDS);
    const auto size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
    std::vector<Entry> entries;
    for (auto kind = FileIdBothDirectoryRestartInfo;; kind = FileIdBothDirectoryInfo) {
        if (!GetFileInformationByHandleEx(directory, kind, buffer.data(), size)) {
            if (GetLastError() == ERROR_NO_MORE_FILES) {
                return entries;
            }
            return std::nullopt;
        }
        readRecords<FILE_ID_BOTH_DIR_INFO>(buffer, entries);
    }
}

UNICODE_STRING counted(const std::wstring& text) {
    UNICODE_STRING counted{};
    counted.Buffer = const_cast<wchar_t*>(text.c_str());
    counted.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    counted.MaximumLength = counted.Length;
    return counted;
}

// The one entry name of the open directory, as its listing shows it.
std::optional<Entry> entryNamed(HANDLE directory, const std::wstring& name) {
    RecordBuffer buffer(RECORD_BUFFER_WORDS);
    IO_STATUS_BLOCK io{};
    // No wildcard can be in a name Windows accepts, so the name matches itself alone.
    UNICODE_STRING pattern = counted(name);
    const NTSTATUS status =
        NtQueryDirectoryFile(directory, nullptr, nullptr, nullptr, &io, buffer.data(),
                             static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t)),
                             FileIdBothDirectoryInformation, TRUE, &pattern, TRUE);
    if (!NT_SUCCESS(status)) {
        return std::nullopt;
    }
    std::vector<Entry> entries;
    readRecords<FILE_ID_BOTH_DIR_INFORMATION>(buffer, entries);
    if (entries.empty()) {
        return std::nullopt;
    }
    return entries.front();
}

// The entry name of the open directory parent, opened from it as itself: a reparse point
// is opened, not what it leads to.
win::Handle openAt(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG options, NTSTATUS* status) {
    UNICODE_STRING text = counted(name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    *status = NtCreateFile(&handle, access, &attributes, &io, nullptr, 0, SHARE_ALL, FILE_OPEN,
                           options | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT |
                               FILE_SYNCHRONOUS_IO_NONALERT,
                           nullptr, 0);
    return win::Handle(NT_SUCCESS(*status) ? handle : INVALID_HANDLE_VALUE);
}

bool deleteThrough(HANDLE entry) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// What an open handle turned out to be, judged by the handle itself against the listing.
enum class Opened {
    // The entry the listing showed: the same kind and (where the file system numbers its
    // files) the same file.
    AsListed,
    // A junction or a link, opened as itself: deleting it leaves what it leads to.
    LinkItself,
    // Anything else, perhaps reached through a link: Wine opens what a Unix link leads to
    // even when asked for the link itself, and deleting through that handle deletes the
    // target. Left alone.
    SomethingElse,
};

std::uint32_t attributesOf(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ? tag.FileAttributes
                                                                                         : INVALID_FILE_ATTRIBUTES;
}

Opened judge(HANDLE handle, const Entry& listed) {
    const std::uint32_t attributes = attributesOf(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (attributes == INVALID_FILE_ATTRIBUTES || !GetFileInformationByHandle(handle, &info)) {
        return Opened::SomethingElse;
    }
    const EntryKind kind = kindFromWindowsAttributes(attributes);
    if (kind == EntryKind::Link) {
        return Opened::LinkItself;
    }
    const std::int64_t id =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    return kind == kindFromWindowsAttributes(listed.attributes) && (listed.id == 0 || id == listed.id)
               ? Opened::AsListed
               : Opened::SomethingElse;
}

class Walk {
public:
    explicit Walk(const WalkHooks& hooks) : hooks_(hooks) {}

    EntryKind kindOf(const Entry& entry, const fs::path& path) const {
        const EntryKind seen = kindFromWindowsAttributes(entry.attributes);
        return hooks_.kindOf ? hooks_.kindOf(path, seen) : seen;
    }

    // The directory entry of the open directory parent, opened from it, and what it is now.
    struct Entered {
        win::Handle handle;
        NTSTATUS status = 0;
        Opened what = Opened::SomethingElse;
    };
    Entered enter(HANDLE parent, const Entry& entry, const fs::path& path) const {
        if (hooks_.beforeEntering) {
            hooks_.beforeEntering(path);
        }
        Entered entered;
        entered.handle = openAt(parent, entry.name, DIRECTORY_ACCESS, FILE_DIRECTORY_FILE, &entered.status);
        if (entered.handle.valid()) {
            entered.what = judge(entered.handle.get(), entry);
        }
        return entered;
    }

    bool removeContents(HANDLE directory, const fs::path& path) const {
        const auto entries = entriesOf(directory);
        if (!entries) {
            return false;
        }
        bool all = true;
        for (const auto& entry : *entries) {
            all = remove(directory, entry, path / entry.name) && all;
        }
        return all;
    }

    // Removes the entry of the open directory parent, and everything beneath it.
    bool remove(HANDLE parent, const Entry& entry, const fs::path& path) const {
        if (kindOf(entry, path) != EntryKind::Directory) {
            return removeEntry(parent, entry);
        }
        const Entered entered = enter(parent, entry, path);
        if (!entered.handle.valid()) {
            if (entered.status == STATUS_NOT_A_DIRECTORY_VALUE) {
                return removeEntry(parent, entry);
            }
            return entered.status == STATUS_OBJECT_NAME_NOT_FOUND_VALUE;
        }
        switch (entered.what) {
            case Opened::LinkItself:
                // Swapped for a junction or a link since the listing: it goes, its target stays.
                return deleteThrough(entered.handle.get());
            case Opened::SomethingElse:
                return false;
            case Opened::AsListed:
                break;
        }
        const bool all = removeContents(entered.handle.get(), path);
        return deleteThrough(entered.handle.get()) && all;
    }

private:
    // A file, or a reparse point as itself: a directory taken for one cannot go while it
    // holds anything, and stays.
    static bool removeEntry(HANDLE parent, const Entry& entry) {
        NTSTATUS status = 0;
        const win::Handle handle = openAt(parent, entry.name, ENTRY_ACCESS, 0, &status);
        if (!handle.valid()) {
            return status == STATUS_OBJECT_NAME_NOT_FOUND_VALUE;
        }
        return judge(handle.get(), entry) != Opened::SomethingElse && deleteThrough(handle.get());
    }

    const WalkHooks& hooks_;
};

// The directory that holds path, reached by its path, and the entry path names in it.
struct Place {
    win::Handle parent;
    std::optional<Entry> entry;  // none: nothing of that name
};

std::optional<Place> placeOf(const fs::path& path) {
    const fs::path whole = path.has_filename() ? path : path.parent_path();
    if (!whole.has_filename()) {
        SetLastError(ERROR_INVALID_NAME);
        return std::nullopt;
    }
    const fs::path parentPath = whole.has_parent_path() ? whole.parent_path() : fs::path(L".");
    win::Handle parent(CreateFileW(parentPath.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, SHARE_ALL, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!parent.valid()) {
        return std::nullopt;
    }
    auto entry = entryNamed(parent.get(), whole.filename().wstring());
    return Place{std::move(parent), std::move(entry)};
}

}  // namespace

EntryKind inspectEntry(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // What cannot be examined is still tried, so that its removal reports the failure.
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryKind::Missing : EntryKind::Other;
    }
    return kindFromWindowsAttributes(attributes);
}

bool removeLink(const fs::path& path) {
    // Opened as the reparse point itself, and deleted through that handle when the handle
    // shows it is one (Wine's opens a Unix link's target): nothing it leads to is reached.
    const win::Handle link(CreateFileW(path.c_str(), ENTRY_ACCESS, SHARE_ALL, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!link.valid()) {
        return false;
    }
    const std::uint32_t attributes = attributesOf(link.get());
    return attributes != INVALID_FILE_ATTRIBUTES && kindFromWindowsAttributes(attributes) == EntryKind::Link &&
           deleteThrough(link.get());
}

bool removeTree(const fs::path& path, const WalkHooks& hooks) {
    const auto place = placeOf(path);
    if (!place) {
        // A tree whose directory does not exist is not there either.
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    return !place->entry || Walk(hooks).remove(place->parent.get(), *place->entry, path);
}

bool emptyDirectory(const fs::path& path, const WalkHooks& hooks) {
    const auto place = placeOf(path);
    if (!place || !place->entry) {
        return false;
    }
    const Walk walk(hooks);
    if (walk.kindOf(*place->entry, path) != EntryKind::Directory) {
        return false;
    }
    const auto entered = walk.enter(place->parent.get(), *place->entry, path);
    return entered.handle.valid() && entered.what == Opened::AsListed &&
           walk.removeContents(entered.handle.get(), path);
}

}  // namespace bmr::platform
