#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace bmr {

class PatchRun;
struct Keeping;

// One game file of the manifest: where it lies, the digest it must have, and how to
// get there (nothing, one BSDIFF40 patch, or a full bzip2 download).
class ManagedFile {
public:
    using PatchTable = std::map<std::string, nlohmann::ordered_json>;

    // Creates the missing directories on the way to the file and asks every mirror for
    // the download's size (dropping mirrors that fail to answer or answer without a
    // usable length). Throws FormatError for a name that would leave installBase or is
    // one of the launcher's own files, and when no mirror is left after one was dropped
    // for its length.
    ManagedFile(PatchRun& run, std::string name, std::optional<std::string> installBase = std::nullopt,
                std::optional<std::string> hash = std::nullopt, std::optional<std::string> compHash = std::nullopt,
                std::optional<std::string> dl = std::nullopt, std::optional<PatchTable> patches = std::nullopt);
    ManagedFile(const ManagedFile&) = delete;
    ManagedFile& operator=(const ManagedFile&) = delete;

    void log(const std::string& msg) const;
    void ensureDirectoriesExist();
    void preloadHeaders();

    // Brings the installed file to `hash`; throws when it cannot (the file is then
    // either untouched or already the new content, never half-written), after a line
    // that names the file and the reason.
    void update();
    void obtainFresh();
    std::string currentHash(bool force = false);
    std::optional<nlohmann::ordered_json> getPatch();
    void doPatch(const nlohmann::ordered_json& patch);

    const std::string& name() const { return name_; }
    const std::string& loc() const { return loc_; }
    const std::string& hash() const { return hash_; }
    const std::string& compHash() const { return compHash_; }
    const std::string& dl() const { return dl_; }
    std::int64_t size() const { return size_; }
    std::int64_t downloaded() const { return downloaded_.load(); }
    // The size that mirror's HEAD announced, when it gave one.
    std::optional<std::int64_t> announcedBy(const std::string& mirror) const;
    // Whether some mirror's HEAD announced that size, whether it is still listed or not.
    bool wasAnnounced(std::int64_t size) const;

private:
    void bringUpToDate();
    // A copy of the installed file that an earlier run kept in ".kept" (Windows, when it
    // could neither replace the file nor put it back) goes back in place when nothing is
    // there; once the file is current, a copy kept for it is removed.
    void putBackKeptCopy();
    void discardKeptCopy();
    // One mirror's part of a full download: the rest of `download` when the mirror can
    // continue it, else the whole copy into a new one. Gives the digest of the content.
    std::string downloadFrom(const std::string& mirror, std::unique_ptr<class FreshDownload>& download);
    // The copy an earlier run kept of this content, ready to go on from its record; none
    // when there is none or it cannot be continued (what is kept then goes).
    std::unique_ptr<class FreshDownload> continueEarlierRun();
    // How a new full copy of that announced size is kept for a later run, if it is.
    std::optional<Keeping> keepingFor(std::optional<std::uint64_t> announced) const;
    // Drops a continued copy that proved wrong; true when it came from an earlier run, whose
    // bytes the same mirror then replaces from the start.
    static bool startsOverHere(std::unique_ptr<class FreshDownload>& download);
    void downloadPatch(const std::string& url, const std::string& expectedDigest, class VerifiedSink& out);
    std::string applyPatch(const std::filesystem::path& patchFile, class VerifiedSink& out);
    void putInPlace(class TempFile& file, const std::string& digest);
    class DiskReserve reserveOnInstallVolume() const;

    PatchRun& run_;
    std::string name_;
    std::optional<std::string> installBase_;
    std::string loc_;
    std::filesystem::path kept_;  // where this file's kept copy lies; empty without installBase
    std::string hash_;
    std::string compHash_;
    std::string dl_;
    PatchTable patches_;
    std::int64_t size_ = 0;
    // What each mirror's HEAD announced: a download from it may not be longer.
    std::map<std::string, std::int64_t> announced_;
    // Read by other workers for the percentage while this file's worker adds to it.
    std::atomic<std::int64_t> downloaded_{0};
    std::optional<std::string> currentDigest_;
};

}  // namespace bmr
