#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileIdentity.h"

namespace bmr {

// The digests of installed files as they were when last read or written, each with the
// file's identity at that moment, so that a start with nothing to update reads no content.
// One file in the installation directory; it only ever saves work: a cache that cannot
// be trusted is ignored and rebuilt, never repaired.
class DigestCache {
public:
    static constexpr const char* FILE_NAME = ".digests";
    static constexpr int VERSION = 2;
    // A larger file is not read at all; it would hold far more entries than any installation.
    static constexpr std::uintmax_t MAX_FILE_SIZE = 32u << 20;
    // Bit rot and edits that restore every time stamp are invisible to the identity: an entry
    // is trusted for this long after the file was last read or written, then hashed again.
    static constexpr std::int64_t REVERIFY_SECONDS = 7 * 24 * 3600;
    // A file changed again within one tick of its file system's clock keeps its time stamps,
    // and a same-size rewrite then keeps the whole identity. An entry recorded within this
    // long of the file's last change cannot tell such a rewrite from no change ("racily
    // clean"), so it is hashed again next time. FAT keeps modification times in steps of two
    // seconds, the coarsest here; the recording moment is counted in whole seconds.
    static constexpr std::int64_t TIMESTAMP_GRANULARITY_SECONDS = 2;

    struct Entry {
        FileIdentity identity;
        std::string digest;         // lower-case hexadecimal SHA-1
        std::int64_t verifiedAt = 0;  // seconds since 1970 when the read that gave the digest began, or the write
        bool operator==(const Entry&) const = default;
    };
    using Entries = std::map<std::string, Entry>;
    using Hasher = std::function<std::string(const std::filesystem::path&)>;
    using Clock = std::function<std::int64_t()>;

    // trustEntries false: every file is hashed this run (and the cache rebuilt from that).
    DigestCache(std::filesystem::path directory, Hasher hasher, Clock clock, bool trustEntries);

    // Reads the cache file; one that is missing, damaged, oversized or of another version
    // leaves the cache empty. Never throws for the file's sake.
    void load();

    // The digest of the installed file `name` at path: the cached one when the file's identity
    // is unchanged and the entry was verified within the week and clearly after the file's
    // last change, otherwise (and with force) computed by the hasher and recorded. Empty when
    // path is no regular file (a FIFO, a device, a directory): no content is current there,
    // and nothing is opened that could block. The hasher's errors are passed on.
    std::string digestOf(const std::string& name, const std::filesystem::path& path, bool force = false);

    // The launcher has just written content with this digest; written is the identity of
    // the file as written, taken from its own handle.
    void recordWritten(const std::string& name, const FileIdentity& written, const std::string& digest);

    // Writes the cache atomically, keeping only the entries of `names` (the files this run
    // manages). Does nothing when nothing has changed since load. Throws FileError.
    void save(const std::vector<std::string>& names);

    std::filesystem::path path() const { return directory_ / FILE_NAME; }
    Entries entries() const;

private:
    // identity absent: the entry is dropped. verifiedAt: when the content was last read or written.
    void record(const std::string& name, const std::optional<FileIdentity>& identity, const std::string& digest,
                std::int64_t verifiedAt);

    std::filesystem::path directory_;
    Hasher hasher_;
    Clock clock_;
    bool trustEntries_;
    mutable std::mutex lock_;  // guards entries_ and dirty_: every patch worker records here
    Entries entries_;
    bool dirty_ = false;
};

// The cache file's bytes for entries, and back; decode gives nothing for anything that is
// not a whole cache of this version.
std::string encodeDigests(const DigestCache::Entries& entries);
std::optional<DigestCache::Entries> decodeDigests(std::string_view bytes);

}  // namespace bmr
