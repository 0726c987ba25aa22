#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/Channel.h"
#include "common/Localizer.h"
#include "common/Settings.h"
#include "net/PatcherHttpClient.h"
#include "bzip2/Bzip2Pool.h"
#include "patcher/DigestCache.h"
#include "patcher/ManagedFile.h"
#include "patcher/PatchRun.h"
#include "patcher/VolumeSpace.h"
#include "patcher/PatchRules.h"
#include "patcher/RunLock.h"

namespace bmr {

namespace net {
class HeadBatch;
}

// What a patch run takes from its surroundings; tests point these at loopback servers,
// a captured console and a temporary installation.
struct PatcherEnvironment {
    std::ostream* console = nullptr;            // default: standard output
    std::optional<unsigned> threads;            // default: the number of logical processors
    std::optional<std::string> platform;        // default: getPlatform(settings)
    std::function<double()> clock;              // monotonic seconds; default: steady_clock
    net::PatcherClientOptions clientOptions;    // userAgent and caBundle filled from settings when empty
    // Starts one patch worker; default: a std::thread. Tests make it fail as a thread limit would.
    std::function<std::thread(std::function<void()>)> startThread;
    // Ignore the digest cache for this run: every installed file is hashed (and the cache
    // rebuilt). Default: true when the environment variable BLIMMERTON_VERIFY is "1".
    std::optional<bool> verify;
    std::function<std::int64_t()> wallClock;    // seconds since 1970; default: system_clock
    DigestCache::Hasher hashFile;               // digest of an installed file; default: sha1OfFile
    // The figures of a volume; default: the system's. Tests shrink the disk with it.
    std::function<VolumeSpace(const std::filesystem::path&)> volumeSpace;
    // HEAD requests in flight at once to each mirror while the run is built; 0 asks one
    // after another on the launcher worker. Default: 16.
    std::optional<unsigned> headsPerMirror;
    // Small full copies fetched ahead of the workers, this many at once; 0: none. Default: 16.
    std::optional<unsigned> prefetchBodies;
    // While another patch run holds the installation, wait for it (and say so once); false
    // fails the construction with InstallationBusyError instead.
    bool waitForOtherRun = true;
    // Full copies of at least this many compressed bytes are kept in ".temp" for a later run
    // to continue; default 4 MiB. Smaller ones cost little to fetch again.
    std::optional<std::uint64_t> keepCopiesFrom;
    // Decoded bytes between two records of a kept copy; default 8 MiB.
    std::optional<std::uint64_t> recordEvery;
};

// One patch run: finds the mirrors, reads the manifest, creates one ManagedFile per
// entry for this platform, then updates them on a pool of "Patcher-" threads while
// progress messages go to the window.
class Patcher final : public PatchRun {
public:
    // Fetches mirrors and manifest and asks every mirror for every file's size.
    Patcher(MessageQueue& output, const Settings& settings, PatcherEnvironment environment = {});
    // The run keeps a reference to its settings, so they must outlive it.
    Patcher(MessageQueue& output, const Settings&& settings, PatcherEnvironment environment = {}) = delete;
    ~Patcher();
    Patcher(const Patcher&) = delete;
    Patcher& operator=(const Patcher&) = delete;

    // Updates every file; a file that fails is left out of the count, silently. When a
    // worker cannot be started, the workers already running finish the file they hold,
    // are joined, and the failure is passed on.
    void run();
    void patch(ManagedFile& file);
    void updateProgress(bool flush = false);
    void reportSpeed(const ManagedFile& file, double speed) override;
    void removeSpeed(const ManagedFile& file) override;
    void sendOutput(LauncherMessage data);
    // ".temp" in the installation, made at the first call: only a file that needs writing
    // asks for it, so a current installation that cannot be written still passes. Swept when
    // the run is built and by deleteRun, which keep only the copies in progress of files
    // still to be updated.
    std::string tempdir() const override;
    std::vector<std::string> fetchMirrors();
    nlohmann::ordered_json fetchManifest();
    // Closes the client, sweeps the run's temporary directory (removed when nothing is kept)
    // and lets the next run on the installation start ("delete" is a keyword).
    void deleteRun();

    net::PatcherHttpClient& client() { return *client_; }

    // What the managed files reach through the run.
    net::HeadReply head(const std::string& mirror, const std::string& url) override;
    void getStreamed(const std::string& url, const std::function<void(std::string_view)>& onPiece,
                     std::uint64_t maxBytes) override;
    void getStreamedFrom(const std::string& url, std::uint64_t from,
                         const std::function<void(const net::BodyStart&)>& onStart,
                         const std::function<void(std::string_view)>& onPiece, std::uint64_t maxBytes) override;
    std::vector<std::string> mirrorsCopy() const override;
    void removeMirror(const std::string& mirror) override;
    void print(const std::string& line) const override;
    NameRules nameRules() const override { return nameRulesFor(settings_.systemName); }
    std::optional<KeepPolicy> keepPolicy() const override { return keepPolicy_; }
    std::int64_t wallSeconds() const override { return wallClock_(); }
    DigestCache& digests() override { return *digests_; }
    VolumeSpace installationSpace() const override;
    // The threads that decode bzip2 blocks for every file of the run, started when first asked for.
    Bzip2Pool& bzip2Pool() override;

    unsigned maxThreads() const { return maxThreads_; }
    const std::string& platform() const { return platform_; }
    const std::vector<std::unique_ptr<ManagedFile>>& files() const { return files_; }
    std::int64_t totalSize() const { return totalSize_; }
    std::size_t filesDone() const;
    // Names of the files whose update has not completed in this run, in manifest order.
    std::vector<std::string> unfinishedFiles() const;

private:
    void holdInstallation();
    void createFiles();
    void prefetchSmallCopies();
    void saveDigests();
    // Keeps in ".temp" the copies in progress of this run's files whose content and size
    // have not changed and that are less than a week old (with stillToDo, only of files
    // that were not brought up to date); everything else goes.
    void sweepTempdir(bool stillToDo);

    const Settings& settings_;
    PatcherEnvironment environment_;
    // Taken before anything else and held to deleteRun: the digest cache, ".temp" and the
    // files are this run's alone meanwhile.
    std::unique_ptr<RunLock> runLock_;
    Localizer localizer_;
    std::ostream* console_;
    std::function<double()> clock_;
    std::function<VolumeSpace(const std::filesystem::path&)> volumeSpace_;
    std::function<std::int64_t()> wallClock_;
    std::optional<KeepPolicy> keepPolicy_;

    unsigned maxThreads_ = 1;
    std::string platform_;
    MessageQueue& output_;
    std::unique_ptr<net::PatcherHttpClient> client_;
    // Enough to hide the round trips of construction, few enough not to flood a mirror.
    static constexpr unsigned HEADS_PER_MIRROR = 16;
    net::HeadBatch* heads_ = nullptr;  // while createFiles runs
    // The address each missing small file's body is prefetched from; set before the
    // workers start, read by them.
    std::map<const ManagedFile*, std::string> prefetched_;
    // Requests at once the first mirror bore while the run was built.
    unsigned firstMirrorBears_ = HEADS_PER_MIRROR;
    std::vector<std::string> mirrors_;
    nlohmann::ordered_json manifest_;
    std::vector<std::unique_ptr<ManagedFile>> files_;
    std::unique_ptr<DigestCache> digests_;
    std::set<const ManagedFile*> finished_;
    std::int64_t totalSize_ = 0;
    std::map<std::string, double> speeds_;
    double lastSpeedUpdate_ = 0.0;
    std::once_flag bzip2PoolStarted_;
    std::unique_ptr<Bzip2Pool> bzip2Pool_;

    // Guards mirrors_, speeds_, lastSpeedUpdate_ and finished_; re-entrant because
    // reportSpeed composes its message while holding it.
    mutable std::recursive_mutex lock_;
    mutable std::mutex tempdirLock_;
    mutable bool tempdirMade_ = false;
    // Console lines from different workers interleave line by line, never inside one.
    mutable std::mutex consoleLock_;
};

}  // namespace bmr
