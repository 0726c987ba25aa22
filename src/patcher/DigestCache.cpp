#include "patcher/DigestCache.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <limits>
#include <utility>

#include "patcher/Sha1.h"
#include "platform/AtomicFile.h"

namespace bmr {
namespace fs = std::filesystem;

namespace {

// First line: magic, format version, SHA-1 of everything after the line. The rest is one
// JSON object: name -> [size, mtime s, mtime ns, ctime s, ctime ns, device, inode,
// verified at, digest].
constexpr std::string_view MAGIC = "blimmerton-digests";
constexpr const char* TEMP_PREFIX = ".digests.bmr-";

bool isDigest(const nlohmann::json& v) {
    if (!v.is_string()) {
        return false;
    }
    const auto& s = v.get_ref<const std::string&>();
    return s.size() == 40 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::optional<std::uint64_t> unsignedField(const nlohmann::json& v) {
    if (!v.is_number_unsigned()) {
        return std::nullopt;
    }
    return v.get<std::uint64_t>();
}

std::optional<std::int64_t> signedField(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) {
        return v.get<std::int64_t>();
    }
    return std::nullopt;
}

std::optional<FileTime> timeField(const nlohmann::json& seconds, const nlohmann::json& nanoseconds) {
    const auto s = signedField(seconds);
    const auto ns = unsignedField(nanoseconds);
    if (!s || !ns || *ns > 999999999) {
        return std::nullopt;
    }
    return FileTime{*s, static_cast<std::uint32_t>(*ns)};
}

std::optional<DigestCache::Entry> decodeEntry(const nlohmann::json& v) {
    if (!v.is_array() || v.size() != 9 || !isDigest(v[8])) {
        return std::nullopt;
    }
    const auto size = unsignedField(v[0]);
    const auto modified = timeField(v[1], v[2]);
    const auto changed = timeField(v[3], v[4]);
    const auto device = unsignedField(v[5]);
    const auto inode = unsignedField(v[6]);
    const auto verifiedAt = signedField(v[7]);
    if (!size || !modified || !changed || !device || !inode || !verifiedAt) {
        return std::nullopt;
    }
    return DigestCache::Entry{{*size, *modified, *changed, *device, *inode}, v[8].get<std::string>(), *verifiedAt};
}

// later - earlier >= gap, without overflow for any values a damaged cache may hold.
bool atLeastApart(std::int64_t earlier, std::int64_t later, std::int64_t gap) {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(later, earlier, &difference)) {
        return later > earlier;
    }
    return difference >= gap;
}

// An entry that still describes its file: same identity, verified in the past week (an
// entry verified "in the future" means the clock was set back: it must not live on), and
// recorded clearly after the file's last change, so that no later rewrite could have kept
// the identity.
bool trusted(const DigestCache::Entry& entry, const FileIdentity& identity, std::int64_t now) {
    return entry.identity == identity && entry.verifiedAt <= now &&
           !atLeastApart(entry.verifiedAt, now, DigestCache::REVERIFY_SECONDS) &&
           atLeastApart(entry.identity.lastChange().seconds, entry.verifiedAt,
                        DigestCache::TIMESTAMP_GRANULARITY_SECONDS + 1);
}

std::string sha1Of(std::string_view bytes) {
    Sha1 sha;
    sha.update(bytes);
    return sha.hexDigest();
}

// Reads no more than MAX_FILE_SIZE + 1 bytes, so an oversized file costs no more than that.
std::optional<std::string> readCapped(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        return std::nullopt;  // opening a FIFO would wait for a writer
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes;
    std::string piece(1 << 20, '\0');
    while (in && bytes.size() <= DigestCache::MAX_FILE_SIZE) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        bytes.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad() || bytes.size() > DigestCache::MAX_FILE_SIZE) {
        return std::nullopt;
    }
    return bytes;
}

// A launcher killed while saving leaves its temporary file behind. One that has not been
// touched for an hour is not being written by another launcher any more.
void removeAbandonedTempFiles(const fs::path& directory) {
    std::error_code ec;
    const auto limit = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const auto prefix = fs::path(TEMP_PREFIX).native();
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (it->path().filename().native().rfind(prefix, 0) == 0 &&
            fs::last_write_time(it->path(), ignored) < limit && !ignored) {
            fs::remove(it->path(), ignored);
        }
    }
}

}  // namespace

std::string encodeDigests(const DigestCache::Entries& entries) {
    nlohmann::json body = nlohmann::json::object();
    for (const auto& [name, e] : entries) {
        const FileIdentity& id = e.identity;
        body[name] = nlohmann::json::array({id.size, id.modified.seconds, id.modified.nanoseconds, id.changed.seconds,
                                            id.changed.nanoseconds, id.device, id.inode, e.verifiedAt, e.digest});
    }
    // Replacement instead of an exception for a name that is not UTF-8: it then simply never matches.
    const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return std::string(MAGIC) + " " + std::to_string(DigestCache::VERSION) + " " + sha1Of(text) + "\n" + text;
}

std::optional<DigestCache::Entries> decodeDigests(std::string_view bytes) {
    const auto newline = bytes.find('\n');
    if (newline == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view header = bytes.substr(0, newline);
    const std::string_view body = bytes.substr(newline + 1);
    const std::string expected = std::string(MAGIC) + " " + std::to_string(DigestCache::VERSION) + " ";
    if (header.size() != expected.size() + 40 || header.substr(0, expected.size()) != expected ||
        header.substr(expected.size()) != sha1Of(body)) {
        return std::nullopt;
    }
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_object()) {
        return std::nullopt;
    }
    DigestCache::Entries entries;
    for (const auto& [name, value] : parsed.items()) {
        auto entry = decodeEntry(value);
        if (!entry) {
            return std::nullopt;
        }
        entries.emplace(name, std::move(*entry));
    }
    return entries;
}

DigestCache::DigestCache(fs::path directory, Hasher hasher, Clock clock, bool trustEntries)
    : directory_(std::move(directory)),
      hasher_(std::move(hasher)),
      clock_(std::move(clock)),
      trustEntries_(trustEntries) {}

void DigestCache::load() {
    std::error_code ec;
    const bool exists = fs::exists(path(), ec);
    std::optional<Entries> decoded;
    if (exists) {
        if (const auto bytes = readCapped(path())) {
            decoded = decodeDigests(*bytes);
        }
    }
    removeAbandonedTempFiles(directory_);
    std::lock_guard guard(lock_);
    entries_ = decoded.value_or(Entries{});
    // A cache that was there but unusable is replaced at the end of the run even when no
    // file is hashed, so it is not read in vain at every start.
    dirty_ = exists && !decoded;
}

std::string DigestCache::digestOf(const std::string& name, const fs::path& path, bool force) {
    const auto before = identifyFile(path);
    if (!before) {
        record(name, std::nullopt, {}, 0);
        return {};
    }
    if (trustEntries_ && !force) {
        const std::int64_t now = clock_();
        std::lock_guard guard(lock_);
        const auto it = entries_.find(name);
        if (it != entries_.end() && trusted(it->second, *before, now)) {
            return it->second.digest;
        }
    }
    // The digest is as old as the start of the read: a same-size rewrite within a tick of
    // the file's last change can land at any moment of a long hash and keep the identity,
    // so only the start tells whether the entry is clear of that change.
    const std::int64_t readFrom = clock_();
    std::string digest = hasher_(path);
    // Only an identity that held for the whole read describes the content that was hashed.
    const auto after = identifyFile(path);
    record(name, before == after ? after : std::nullopt, digest, readFrom);
    return digest;
}

void DigestCache::recordWritten(const std::string& name, const FileIdentity& written, const std::string& digest) {
    record(name, written, digest, clock_());
}

void DigestCache::record(const std::string& name, const std::optional<FileIdentity>& identity,
                         const std::string& digest, std::int64_t verifiedAt) {
    std::lock_guard guard(lock_);
    if (identity) {
        entries_[name] = Entry{*identity, digest, verifiedAt};
        dirty_ = true;
    } else if (entries_.erase(name) != 0) {
        dirty_ = true;
    }
}

void DigestCache::save(const std::vector<std::string>& names) {
    std::string bytes;
    {
        std::lock_guard guard(lock_);
        Entries kept;
        for (const auto& name : names) {
            if (const auto it = entries_.find(name); it != entries_.end()) {
                kept.insert(*it);
            }
        }
        if (kept.size() != entries_.size()) {
            dirty_ = true;
        }
        entries_ = std::move(kept);
        if (!dirty_) {
            return;
        }
        bytes = encodeDigests(entries_);
        dirty_ = false;
    }
    if (bytes.size() > MAX_FILE_SIZE) {
        // It would be ignored when read; keeping the old file costs nothing more.
        return;
    }
    // Whole or not at all: a reader (another launcher, or the next start after a crash)
    // sees the old cache or the new one.
    platform::AtomicFile out(directory_, TEMP_PREFIX);
    out.write(bytes);
    out.commit(path());
}

DigestCache::Entries DigestCache::entries() const {
    std::lock_guard guard(lock_);
    return entries_;
}

}  // namespace bmr
