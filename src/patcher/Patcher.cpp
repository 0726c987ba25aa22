#include "patcher/Patcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "common/ConsoleText.h"
#include "common/PathText.h"
#include "net/Curl.h"
#include "net/HeadBatch.h"
#include "net/Url.h"
#include "patcher/FileOps.h"
#include "patcher/KeptCopies.h"
#include "patcher/Manifest.h"
#include "patcher/PatchRules.h"
#include "patcher/PatcherErrors.h"
#include "patcher/Progress.h"
#include "patcher/Sha1.h"
#include "platform/Heap.h"
#include "platform/Process.h"
#include "platform/Processors.h"
#include "platform/SystemInfo.h"

namespace bmr {
namespace fs = std::filesystem;

namespace {

std::int64_t secondsSince1970() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// What a kept copy may be worth: a week's old download is rarely the next one's, and a
// record from as far in the future comes from a clock that was wrong.
constexpr std::int64_t KEEP_COPIES_FOR = 7 * 24 * 3600;
constexpr std::uint64_t KEEP_COPIES_FROM = std::uint64_t{4} << 20;
constexpr std::uint64_t RECORD_EVERY = std::uint64_t{8} << 20;

bool verifyRequestedByEnvironment() { return platform::environmentVariable("BLIMMERTON_VERIFY") == "1"; }

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Patcher::Patcher(MessageQueue& output, const Settings& settings, PatcherEnvironment environment)
    : settings_(settings),
      environment_(std::move(environment)),
      localizer_(settings.endpoints.statusUrl),
      console_(environment_.console != nullptr ? environment_.console : &std::cout),
      clock_(environment_.clock ? environment_.clock : std::function<double()>(&steadySeconds)),
      volumeSpace_(environment_.volumeSpace ? environment_.volumeSpace
                                            : std::function<VolumeSpace(const fs::path&)>(&bmr::volumeSpace)),
      wallClock_(environment_.wallClock ? environment_.wallClock : std::function<std::int64_t()>(&secondsSince1970)),
      keepPolicy_(KeepPolicy{environment_.keepCopiesFrom.value_or(KEEP_COPIES_FROM),
                             environment_.recordEvery.value_or(RECORD_EVERY)}),
      output_(output) {
    holdInstallation();
    // The processors the process may run on, not the machine's; when the system cannot
    // tell, two workers still overlap network and disk.
    const unsigned processors = platform::usableProcessors();
    maxThreads_ = environment_.threads.value_or(processors != 0 ? processors : 2U);
    if (maxThreads_ == 0) {
        maxThreads_ = 1;
    }
    platform_ = environment_.platform.value_or(getPlatform(settings_));

    net::PatcherClientOptions clientOptions = environment_.clientOptions;
    if (clientOptions.userAgent.empty()) {
        clientOptions.userAgent = settings_.UserAgent;
    }
    if (clientOptions.caBundle.empty()) {
        clientOptions.caBundle = settings_.endpoints.caBundle;
    }
    client_ = std::make_unique<net::PatcherHttpClient>(std::move(clientOptions));

    digests_ = std::make_unique<DigestCache>(pathFromUtf8(settings_.PatcherBaseDir),
                                             environment_.hashFile
                                                 ? environment_.hashFile
                                                 : DigestCache::Hasher([](const fs::path& p) { return sha1OfFile(p); }),
                                             wallClock_, !environment_.verify.value_or(verifyRequestedByEnvironment()));
    digests_->load();

    mirrors_ = fetchMirrors();
    // A worker whose mirror fails goes on with the next: the site's hosts and every mirror.
    client_->expectHosts(mirrors_.size() + 3);
    manifest_ = fetchManifest();
    sendOutput(LauncherMessage::make(LAUNCHER_STATUS, localizer_["GUI_CheckingForUpdates"]));
    createFiles();
    // Only now is it known which copies in progress are still worth their room.
    sweepTempdir(false);

    totalSize_ = 0;
    for (const auto& file : files_) {
        // Sizes come from the mirrors: a few of 18 digits must not wrap the total.
        totalSize_ = saturatingAdd(totalSize_, file->size());
    }
    speeds_.clear();
    lastSpeedUpdate_ = 0.0;
}

void Patcher::holdInstallation() {
    const fs::path base = pathFromUtf8(settings_.PatcherBaseDir);
    std::error_code ec;
    // A fresh installation directory is made here rather than by the first file in it:
    // its lock file lies in it. Where it cannot be made, opening the lock says why.
    fs::create_directories(base, ec);
    runLock_ = std::make_unique<RunLock>(base, environment_.waitForOtherRun, [this](const std::string& holder) {
        print("Waiting for " + holder + " to finish updating " + settings_.PatcherBaseDir + "...");
        sendOutput(LauncherMessage::make(LAUNCHER_STATUS, localizer_["GUI_WaitingForOtherUpdate"]));
    });
}

void Patcher::sweepTempdir(bool stillToDo) {
    const std::int64_t now = wallClock_();
    const KeptCopies copies(pathFromUtf8(patcherTempdir(settings_.PatcherBaseDir)));
    std::lock_guard guard(lock_);
    // What a killed run left besides (partial patches, scratch, a record being written) only
    // takes room from the disk reserve. Where it cannot go (a read-only installation, a file
    // still in use) it stays until a later sweep.
    copies.sweep([&](const ResumeRecord& record) {
        if (record.written < now - KEEP_COPIES_FOR || record.written > now + KEEP_COPIES_FOR) {
            return false;
        }
        for (const auto& file : files_) {
            if (file->name() != record.name) {
                continue;
            }
            if (file->hash() != record.hash || file->compHash() != record.compHash ||
                (stillToDo && finished_.count(file.get()) != 0)) {
                return false;
            }
            return file->wasAnnounced(static_cast<std::int64_t>(record.size));
        }
        return false;
    });
}

Patcher::~Patcher() = default;

Bzip2Pool& Patcher::bzip2Pool() {
    std::call_once(bzip2PoolStarted_, [this] {
        platform::returnLargeFreesToSystem();
        bzip2Pool_ = std::make_unique<Bzip2Pool>(maxThreads_);
    });
    return *bzip2Pool_;
}

void Patcher::createFiles() {
    // What the manifest holds, in order: a file to create, or an unsafe name to report at
    // its turn. A malformed entry ends the list; the files before it are still made first.
    struct Turn {
        std::optional<ManifestEntry> entry;
        std::string unsafeName;
    };
    std::vector<Turn> turns;
    std::exception_ptr malformed;
    try {
        readManifest(
            manifest_, platform_, nameRules(), [&turns](const std::string& name) { turns.push_back({std::nullopt, name}); },
            [&turns](ManifestEntry entry) { turns.push_back({std::move(entry), {}}); });
    } catch (const FormatError&) {
        malformed = std::current_exception();
    }

    // Every file's HEAD to every mirror goes out ahead; each file then takes its replies
    // at its turn, so that sizes, dropped mirrors and console lines are those of asking
    // one request after another.
    std::vector<net::HeadJob> jobs;
    std::size_t turn = 0;
    for (const auto& t : turns) {
        if (!t.entry) {
            continue;
        }
        const std::string& dl = t.entry->dl ? *t.entry->dl : t.entry->name;
        for (const auto& mirror : mirrors_) {
            try {
                jobs.push_back({turn, mirror, net::resolveReference(mirror, dl)});
            } catch (const TransportError&) {
                // The file meets the same failure at its turn, when it asks itself.
            }
        }
        ++turn;
    }
    const unsigned perMirror = environment_.headsPerMirror.value_or(HEADS_PER_MIRROR);
    if (perMirror == 0) {
        jobs.clear();
    }
    const auto batch = client_->headBatch(std::move(jobs), std::max(perMirror, 1U));
    heads_ = batch.get();
    struct Clear {
        net::HeadBatch*& heads;
        ~Clear() { heads = nullptr; }
    } clear{heads_};

    for (auto& t : turns) {
        if (!t.entry) {
            print(t.unsafeName + ": unsafe file name in the patch manifest, skipped.");
            continue;
        }
        ManifestEntry& entry = *t.entry;
        files_.push_back(std::make_unique<ManagedFile>(*this, entry.name, settings_.PatcherBaseDir, entry.hash,
                                                       entry.compHash, entry.dl, std::move(entry.patches)));
    }
    if (!mirrors_.empty()) {
        firstMirrorBears_ = perMirror == 0 ? 1U : batch->bearable(mirrors_.front());
    }
    if (malformed) {
        std::rethrow_exception(malformed);
    }
}

net::HeadReply Patcher::head(const std::string& mirror, const std::string& url) {
    if (heads_ != nullptr) {
        // The file being made is the next one of files_.
        if (auto outcome = heads_->take(files_.size(), mirror)) {
            if (outcome->failure) {
                throw net::CurlError(outcome->failure->code, outcome->failure->text);
            }
            return net::HeadReply{outcome->contentLength};
        }
    }
    return client_->head(url);
}

void Patcher::getStreamed(const std::string& url, const std::function<void(std::string_view)>& onPiece,
                          std::uint64_t maxBytes) {
    client_->getStreamed(url, onPiece, maxBytes);
}

void Patcher::getStreamedFrom(const std::string& url, std::uint64_t from,
                              const std::function<void(const net::BodyStart&)>& onStart,
                              const std::function<void(std::string_view)>& onPiece, std::uint64_t maxBytes) {
    client_->getStreamedFrom(url, from, onStart, onPiece, maxBytes);
}

std::vector<std::string> Patcher::fetchMirrors() {
    print("Obtaining available mirrors...");
    sendOutput(LauncherMessage::make(LAUNCHER_STATUS, localizer_["GUI_FetchingMirrors"]));
    const Endpoints& ep = settings_.endpoints;
    const std::string sources[] = {ep.websiteUrl + "/api/mirrors", ep.contentUrl + "/mirrors.txt",
                                   ep.downloadUrl + "/patches/"};
    std::exception_ptr lastFailure;
    // Sources are tried in order and the first that answers wins: if the first fails in transport
    // and the second replies, the third is not asked.
    for (const auto& source : sources) {
        nlohmann::ordered_json list;
        try {
            list = client_->getJson(source);
        } catch (const TransportError& e) {
            print("Error fetching from " + source + ": " + e.what());
            lastFailure = std::current_exception();
            continue;
        }
        // Outside the try block, so a reply that cannot be read as a mirror list ends the search
        // with its error instead of moving on to the next source.
        return readMirrorList(list, source);
    }
    print("Unable to successfully fetch mirrors from any source.");
    // Reached only after every source has failed, so lastFailure is set; rethrowing a null pointer
    // would be undefined.
    std::rethrow_exception(lastFailure);
}

nlohmann::ordered_json Patcher::fetchManifest() {
    print("Fetching patch manifest...");
    sendOutput(LauncherMessage::make(LAUNCHER_STATUS, localizer_["GUI_FetchingManifest"]));
    nlohmann::ordered_json manifest;
    try {
        manifest = client_->getJson(settings_.endpoints.contentUrl + "/content/patchmanifest.txt");
    } catch (const TransportError& e) {
        print(std::string("Error loading patch manifest: ") + e.what());
        throw;
    }
    if (!manifest.is_object()) {
        throw FormatError("the patch manifest is not an object");
    }
    return manifest;
}

void Patcher::run() {
    {
        std::lock_guard guard(lock_);
        finished_.clear();
        speeds_.clear();
        lastSpeedUpdate_ = 0.0;
    }
    // Workers take the files in manifest order, each the next one not yet taken.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    const auto startThread = environment_.startThread
                                 ? environment_.startThread
                                 : [](std::function<void()> body) { return std::thread(std::move(body)); };
    prefetchSmallCopies();
    struct StopPrefetch {
        net::PatcherHttpClient& client;
        ~StopPrefetch() { client.stopPrefetch(); }
    } stopPrefetch{*client_};
    std::vector<std::thread> pool;
    pool.reserve(maxThreads_);
    try {
        for (unsigned i = 0; i < maxThreads_; ++i) {
            pool.push_back(startThread([this, &next, &stop, i] {
                platform::setCurrentThreadName("Patcher-" + std::to_string(i + 1));
                for (std::size_t k = next++; k < files_.size() && !stop; k = next++) {
                    try {
                        patch(*files_[k]);
                    } catch (...) {
                        // A file that cannot be updated must not stop the others; sign-in goes on.
                    }
                }
            }));
        }
    } catch (...) {
        // A thread limit: destroying a joinable thread would end the process, so the
        // workers already running finish their file and are joined before the failure
        // goes on to the caller.
        stop = true;
        for (auto& worker : pool) {
            worker.join();
        }
        saveDigests();
        throw;
    }
    for (auto& worker : pool) {
        worker.join();
    }
    saveDigests();
}

void Patcher::prefetchSmallCopies() {
    prefetched_.clear();
    // With the workers' own requests, no more at once than the mirror bore for the HEADs.
    const unsigned wanted = environment_.prefetchBodies.value_or(16);
    const unsigned room = firstMirrorBears_ > maxThreads_ ? firstMirrorBears_ - maxThreads_ : 0U;
    const unsigned inFlight = std::min(wanted, room);
    const auto mirrors = mirrorsCopy();
    if (inFlight == 0 || mirrors.empty()) {
        return;
    }
    // Each body is held in memory until its worker takes it: small copies only, and a
    // window a little wider than the workers' reach.
    constexpr std::int64_t small = 256 * 1024;
    client_->startPrefetch(inFlight, 2 * inFlight + maxThreads_);
    for (const auto& file : files_) {
        const auto announced = file->announcedBy(mirrors.front());
        std::error_code ec;
        // A missing file is the one whose first request is known now: the full copy from
        // the first mirror, with the cap of that mirror's announcement.
        if (!announced || *announced > small || file->loc().empty() ||
            fs::exists(fs::symlink_status(pathFromUtf8(file->loc()), ec))) {
            continue;
        }
        std::string url;
        try {
            url = net::resolveReference(mirrors.front(), file->dl());
        } catch (const TransportError&) {
            continue;
        }
        client_->prefetch(url, static_cast<std::uint64_t>(std::max<std::int64_t>(*announced, 1)));
        prefetched_[file.get()] = url;
    }
}

void Patcher::saveDigests() {
    std::vector<std::string> names;
    names.reserve(files_.size());
    for (const auto& file : files_) {
        names.push_back(file->name());
    }
    try {
        digests_->save(names);
    } catch (const std::exception& e) {
        // Only the next start's speed depends on it; the files themselves are in place.
        print(std::string("Could not save the digest cache: ") + e.what());
    }
}

void Patcher::patch(ManagedFile& file) {
    const auto prefetched = prefetched_.find(&file);
    struct Release {
        net::PatcherHttpClient& client;
        const std::string* url;
        ~Release() {
            if (url != nullptr) {
                client.releasePrefetch(*url);
            }
        }
    } release{*client_, prefetched == prefetched_.end() ? nullptr : &prefetched->second};
    file.update();
    {
        std::lock_guard guard(lock_);
        finished_.insert(&file);
    }
    updateProgress(true);
}

void Patcher::updateProgress(bool flush) {
    std::lock_guard guard(lock_);
    if (flush) {
        // The window should show the newest state at once, but whatever closes it must survive.
        output_.discardExcept(endsProcess);
    }
    double speedSum = 0.0;
    for (const auto& [name, speed] : speeds_) {
        speedSum += speed;
    }
    std::int64_t downloadedSum = 0;
    for (const auto& file : files_) {
        downloadedSum = saturatingAdd(downloadedSum, file->downloaded());
    }
    const auto percentage = progressPercentage(downloadedSum, totalSize_, finished_.size(), files_.size());
    sendOutput(LauncherMessage::make(LAUNCHER_PROGRESS, percentage, progressText(finished_.size(), files_.size(), speedSum),
                                     progressSizeText(downloadedSum, totalSize_, speedSum)));
}

void Patcher::reportSpeed(const ManagedFile& file, double speed) {
    std::lock_guard guard(lock_);
    speeds_[file.name()] = speed;
    const double t = clock_();
    // The limit is shared by all files. After a message at 10.0 s, a report at 10.3 only stores
    // its figure, and one at 10.5 sends the sum with every figure stored so far.
    if (t - lastSpeedUpdate_ >= 0.5) {
        updateProgress();
        lastSpeedUpdate_ = t;
    }
}

void Patcher::removeSpeed(const ManagedFile& file) {
    std::lock_guard guard(lock_);
    // Without this the last figure of a file no longer downloading would stay in the sum.
    speeds_.erase(file.name());
    updateProgress();
}

void Patcher::sendOutput(LauncherMessage data) { output_.put(std::move(data)); }

std::string Patcher::tempdir() const {
    const std::string directory = patcherTempdir(settings_.PatcherBaseDir);
    std::lock_guard guard(tempdirLock_);
    if (!tempdirMade_) {
        // A failure fails the file that asked; the next file asks again.
        prepareTempdir(pathFromUtf8(directory));
        tempdirMade_ = true;
    }
    return directory;
}

void Patcher::deleteRun() {
    client_->close();
    // A copy a mirror broke off, or the run's end cut short, is what the next run continues;
    // the rest goes. A file of that name is not the run's to remove.
    sweepTempdir(true);
    runLock_.reset();
}

std::vector<std::string> Patcher::mirrorsCopy() const {
    std::lock_guard guard(lock_);
    // A copy lets a worker walk the list while another removes a mirror; copies already taken keep
    // the removed entry.
    return mirrors_;
}

void Patcher::removeMirror(const std::string& mirror) {
    std::lock_guard guard(lock_);
    if (heads_ != nullptr) {
        heads_->forget(mirror);
    }
    const auto it = std::find(mirrors_.begin(), mirrors_.end(), mirror);
    if (it != mirrors_.end()) {
        mirrors_.erase(it);
    }
}

void Patcher::print(const std::string& line) const {
    // Lines carry names, addresses and errors from the manifest and the mirrors.
    const std::string shown = consoleText(line);
    // Taken only for the write, with no other lock of this class requested under it, so print()
    // may be called with lock_ held.
    std::lock_guard guard(consoleLock_);
    *console_ << shown << '\n' << std::flush;
}

VolumeSpace Patcher::installationSpace() const { return volumeSpace_(pathFromUtf8(settings_.PatcherBaseDir)); }

std::size_t Patcher::filesDone() const {
    std::lock_guard guard(lock_);
    return finished_.size();
}

std::vector<std::string> Patcher::unfinishedFiles() const {
    std::lock_guard guard(lock_);
    std::vector<std::string> names;
    // Walks files_ rather than the set, which is ordered by address, to keep manifest order.
    // Before run() this lists every file.
    for (const auto& file : files_) {
        if (finished_.count(file.get()) == 0) {
            names.push_back(file->name());
        }
    }
    return names;
}

}  // namespace bmr
