#include "patcher/ManagedFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <memory>
#include <utility>

#include "bzip2/Bzip2Decoder.h"
#include "common/PathText.h"
#include "net/Curl.h"
#include "net/Url.h"
#include "patcher/Bsdiff40.h"
#include "patcher/DigestCache.h"
#include "patcher/FreshDownload.h"
#include "patcher/DiskReserve.h"
#include "patcher/FileOps.h"
#include "patcher/PatchRules.h"
#include "patcher/PatchRun.h"
#include "patcher/PatcherErrors.h"
#include "patcher/ReadOnlyFile.h"
#include "patcher/VerifiedSink.h"

namespace bmr {
namespace fs = std::filesystem;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The first piece can arrive within the clock's resolution; avoid an infinite figure.
    return std::max(elapsed, 1e-6);
}

void mirrorFailed(PatchRun& run, const std::string& mirror, const std::string& reason) {
    run.print("Mirror " + mirror + " failed integrity checks, removing... " + reason);
    run.removeMirror(mirror);
}

void mirrorFailed(PatchRun& run, const std::string& mirror, const std::exception& e) {
    mirrorFailed(run, mirror, std::string(e.what()));
}

}  // namespace

ManagedFile::ManagedFile(PatchRun& run, std::string name, std::optional<std::string> installBase,
                         std::optional<std::string> hash, std::optional<std::string> compHash,
                         std::optional<std::string> dl, std::optional<PatchTable> patches)
    : run_(run), name_(std::move(name)), installBase_(std::move(installBase)) {
    if (!isSafeManifestName(name_, run_.nameRules())) {
        throw FormatError("unsafe file name " + name_);
    }
    if (installBase_) {
        loc_ = utf8Of(pathFromUtf8(*installBase_) / pathFromUtf8(name_));
        kept_ = pathFromUtf8(patcherKeptDir(*installBase_)) / pathFromUtf8(name_);
        ensureDirectoriesExist();
    }
    hash_ = hash.value_or("");
    compHash_ = compHash.value_or("");
    dl_ = dl.value_or(name_);
    patches_ = patches.value_or(PatchTable{});
    size_ = 0;
    downloaded_ = 0;
    preloadHeaders();
}

std::optional<std::int64_t> ManagedFile::announcedBy(const std::string& mirror) const {
    const auto it = announced_.find(mirror);
    return it == announced_.end() ? std::nullopt : std::optional<std::int64_t>(it->second);
}

bool ManagedFile::wasAnnounced(std::int64_t size) const {
    return std::any_of(announced_.begin(), announced_.end(),
                       [size](const auto& entry) { return entry.second == size; });
}

void ManagedFile::log(const std::string& msg) const { run_.print(name_ + ": " + msg); }

void ManagedFile::ensureDirectoriesExist() {
    if (!installBase_) {
        return;
    }
    fs::path reached = pathFromUtf8(*installBase_);
    std::size_t start = 0;
    for (std::size_t slash = name_.find('/'); slash != std::string::npos; slash = name_.find('/', start)) {
        reached /= pathFromUtf8(name_.substr(start, slash - start));
        start = slash + 1;
        std::error_code ec;
        if (!fs::is_directory(reached, ec)) {
            fs::create_directories(reached, ec);
            if (ec) {
                throw FileError("cannot create directory " + utf8Of(reached) + ": " + ec.message());
            }
        }
    }
}

void ManagedFile::preloadHeaders() {
    log("Requesting HEAD...");
    std::optional<std::string> unusableLength;
    for (const auto& mirror : run_.mirrorsCopy()) {
        std::string url;
        net::HeadReply reply;
        try {
            url = net::resolveReference(mirror, dl_);
            reply = run_.head(mirror, url);
        } catch (const TransportError& e) {
            mirrorFailed(run_, mirror, e);
            continue;
        }
        // One broken mirror must not end the run for everybody: it is dropped like one
        // that cannot be reached.
        const auto length = parseContentLength(reply.contentLength);
        if (!length) {
            unusableLength = "HEAD reply from " + url + " has no usable Content-Length";
            mirrorFailed(run_, mirror, *unusableLength);
            continue;
        }
        size_ = *length;
        announced_[mirror] = size_;
    }
    // With no mirror left the run could update nothing, and the player would sign in with
    // stale files: a run no mirror can serve is not built.
    if (unusableLength && run_.mirrorsCopy().empty()) {
        throw FormatError("no mirror left for " + name_ + ": " + *unusableLength);
    }
}

void ManagedFile::update() {
    try {
        bringUpToDate();
    } catch (const std::exception& e) {
        log(std::string("update failed: ") + e.what());
        throw;
    }
    discardKeptCopy();
}

void ManagedFile::putBackKeptCopy() {
    std::error_code ec;
    if (kept_.empty() || !fs::exists(fs::symlink_status(kept_, ec)) ||
        fs::exists(fs::symlink_status(pathFromUtf8(loc_), ec))) {
        return;
    }
    // The old content an earlier run could neither replace nor put back: with it in place
    // the file may be current, or a patch away, and it is back should this run fail too.
    fs::rename(kept_, pathFromUtf8(loc_), ec);
    log(ec ? "cannot put back the copy kept as " + utf8Of(kept_) + ": " + ec.message()
           : "Put back the copy an earlier run kept.");
}

void ManagedFile::discardKeptCopy() {
    std::error_code ec;
    if (kept_.empty() || !fs::exists(fs::symlink_status(kept_.parent_path(), ec))) {
        return;
    }
    // The file is current now, so an older copy kept for it is no longer the only one.
    fs::remove(kept_, ec);
    // Then the directories that held it, as far as they are empty, ".kept" last.
    const fs::path keptDir = pathFromUtf8(patcherKeptDir(*installBase_));
    for (fs::path dir = kept_.parent_path(); dir.native().size() >= keptDir.native().size(); dir = dir.parent_path()) {
        if (!fs::remove(dir, ec) || dir == keptDir) {
            break;
        }
    }
}

void ManagedFile::bringUpToDate() {
    if (loc_.empty()) {
        throw TracedError("Cannot update a ManagedFile that has no filesystem location");
    }
    if (hash_.empty()) {
        throw TracedError("Cannot update a ManagedFile that doesn't know its hash");
    }
    putBackKeptCopy();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(pathFromUtf8(loc_), ec))) {
        log("File did not exist, downloading fresh...");
        obtainFresh();
        log("Downloaded fresh.");
        return;
    }
    if (hash_ == currentHash()) {
        log("File is up to date.");
        downloaded_ = size_;
        return;
    }
    const auto patch = getPatch();
    if (!patch) {
        log("No patch found! Downloading fresh...");
        obtainFresh();
        log("Downloaded fresh.");
        return;
    }
    log("Patch located! Patching...");
    try {
        doPatch(*patch);
    } catch (const HashMismatchException&) {
        log("Patching failed! Downloading fresh...");
        obtainFresh();
        return;
    } catch (const PatchApplyError& e) {
        // The mirror holds the full copy: a patch that cannot be applied must not leave the file outdated.
        log(e.what());
        log("Patching failed! Downloading fresh...");
        obtainFresh();
        return;
    }
    log("Patched file.");
    downloaded_ = size_;
}

void ManagedFile::obtainFresh() {
    // What a mirror delivered before it broke off stays here for the next one to continue;
    // at first, what an earlier run kept.
    std::unique_ptr<FreshDownload> download = continueEarlierRun();
    // A continued copy that proved wrong, with no mirror after it to start over on.
    std::exception_ptr wrongLast;
    const auto mirrors = run_.mirrorsCopy();
    for (std::size_t i = 0; i < mirrors.size();) {
        const std::string& mirror = mirrors[i];
        std::string digest;
        wrongLast = nullptr;
        try {
            digest = downloadFrom(mirror, download);
        } catch (const TransportError& e) {
            mirrorFailed(run_, mirror, e);
            const auto* curl = dynamic_cast<const net::CurlError*>(&e);
            if (curl != nullptr && curl->code() == CURLE_FILESIZE_EXCEEDED && download) {
                // A body longer than announced is not the file: nothing of it is worth continuing.
                download->spoil();
            }
            if (download && !download->canContinue()) {
                download.reset();
            }
            ++i;
            continue;
        } catch (const DecompressionError& e) {
            if (!download || !download->resumed()) {
                throw;
            }
            // The two mirrors' bytes need not belong together: the next mirror starts over.
            log(e.what());
            if (!startsOverHere(download)) {
                wrongLast = std::current_exception();
                ++i;
            }
            continue;
        }
        if (digest != hash_) {
            log("Hash mismatch, expected " + hash_ + ", got " + digest);
            HashMismatchException wrong("downloaded content of " + name_ + " has the wrong digest");
            if (!download->resumed()) {
                throw wrong;
            }
            if (!startsOverHere(download)) {
                wrongLast = std::make_exception_ptr(wrong);
                ++i;
            }
            continue;
        }
        putInPlace(download->file(), digest);
        return;
    }
    if (download) {
        // The run ends without the file; the next one continues from the last record.
        download->keepForLaterRun();
    }
    if (wrongLast) {
        std::rethrow_exception(wrongLast);
    }
    throw NoMirrorLeftError("no mirror left to download " + name_ + " from");
}

bool ManagedFile::startsOverHere(std::unique_ptr<FreshDownload>& download) {
    // What an earlier run kept, not this mirror, may be what was wrong (a disk that lost
    // bytes, a file someone changed): the same mirror is asked for the whole copy.
    const bool earlier = download->fromEarlierRun();
    download.reset();
    return earlier;
}

std::optional<Keeping> ManagedFile::keepingFor(std::optional<std::uint64_t> announced) const {
    const auto policy = run_.keepPolicy();
    // A small copy costs little to fetch again; one of unknown size might not be the file.
    if (!policy || !announced || *announced < std::max<std::uint64_t>(policy->from, 1)) {
        return std::nullopt;
    }
    Keeping keeping{KeptCopies(pathFromUtf8(run_.tempdir())), {}, policy->every, [this] { return run_.wallSeconds(); }};
    keeping.identity.name = name_;
    keeping.identity.hash = hash_;
    keeping.identity.compHash = compHash_;
    keeping.identity.size = *announced;
    return keeping;
}

std::unique_ptr<FreshDownload> ManagedFile::continueEarlierRun() {
    // Without a mirror nothing is downloaded, and nothing is made to look for a copy.
    if (!run_.keepPolicy() || run_.mirrorsCopy().empty()) {
        return nullptr;
    }
    const KeptCopies copies(pathFromUtf8(run_.tempdir()));
    const auto record = copies.find(name_);
    if (!record) {
        return nullptr;
    }
    auto keeping = keepingFor(record->size);
    // The content or the copy changed since: what is kept belongs to neither.
    if (record->hash != hash_ || record->compHash != compHash_ || !keeping) {
        copies.discard(name_);
        return nullptr;
    }
    std::unique_ptr<FreshDownload> download;
    try {
        download =
            std::make_unique<FreshDownload>(std::move(*keeping), reserveOnInstallVolume(), &run_.bzip2Pool(), record);
    } catch (const std::exception& e) {
        // Whatever is wrong with it, a fresh copy does not depend on it.
        log("cannot continue the copy an earlier run kept: " + std::string(e.what()));
        copies.discard(name_);
        return nullptr;
    }
    // Only the rest needs room: the kept bytes are on the volume already.
    download->reserve().requireRoomFor(record->size - record->bit / 8,
                                       "the rest of the compressed download; unpacked it is usually larger");
    return download;
}

std::string ManagedFile::downloadFrom(const std::string& mirror, std::unique_ptr<FreshDownload>& download) {
    const std::string url = net::resolveReference(mirror, dl_);
    const auto start = std::chrono::steady_clock::now();
    // A body larger than this mirror announced is not the file it described. Without an
    // announcement the reply's own length bounds the body, or else the disk reserve does.
    const auto announcement = announced_.find(mirror);
    std::optional<std::uint64_t> announced;
    if (announcement != announced_.end()) {
        announced = static_cast<std::uint64_t>(announcement->second);
    }
    const std::uint64_t cap = announced ? std::max<std::uint64_t>(*announced, 1) : 0;
    const auto startOver = [&] {
        download.reset();
        if (auto keeping = keepingFor(announced)) {
            download = std::make_unique<FreshDownload>(std::move(*keeping), reserveOnInstallVolume(), &run_.bzip2Pool(),
                                                       std::nullopt);
        } else {
            download = std::make_unique<FreshDownload>(pathFromUtf8(run_.tempdir()), reserveOnInstallVolume(),
                                                       &run_.bzip2Pool(), announced);
        }
        if (announced) {
            // A file that cannot fit fails now, not after its download has filled the disk.
            download->reserve().requireRoomFor(*announced, "the compressed download; unpacked it is usually larger");
        }
    };
    // Bytes an earlier run fetched count for the progress, not for this mirror's speed.
    std::int64_t carried = 0;
    const auto onPiece = [&](std::string_view piece) {
        downloaded_ += static_cast<std::int64_t>(piece.size());
        download->feed(piece);
        const double received = static_cast<double>(downloaded_.load() - carried);
        run_.reportSpeed(*this, std::floor(received / secondsSince(start)) / 100000.0);
    };
    // A mirror that announces another size holds another file: it is not asked for the rest.
    if (download && download->canContinue() && announced == download->total()) {
        const std::uint64_t offset = download->fed();
        struct PartRefused {};
        try {
            run_.getStreamedFrom(
                url, offset,
                [&](const net::BodyStart& reply) {
                    if (reply.status == 206 && continuesFrom(reply.contentRange, offset, *download->total())) {
                        if (download->fromEarlierRun() && !download->resumed()) {
                            log("continuing from an earlier run at " + std::to_string(offset) + " of " +
                                std::to_string(*download->total()) + " bytes");
                            carried = static_cast<std::int64_t>(offset);
                            downloaded_ += carried;
                        } else {
                            log("resuming at " + std::to_string(offset) + " bytes from " + mirror);
                        }
                        download->markResumed();
                    } else if (reply.status == 206) {
                        throw PartRefused{};
                    } else {
                        // The whole file, from its first byte.
                        startOver();
                    }
                },
                onPiece, cap);
        } catch (const PartRefused&) {
            // Some other part of some file: this mirror is asked again for all of it.
            startOver();
            run_.getStreamed(url, onPiece, cap);
        }
    } else {
        startOver();
        run_.getStreamed(url, onPiece, cap);
    }
    run_.removeSpeed(*this);
    return download->finish();
}

std::string ManagedFile::currentHash(bool force) {
    if (loc_.empty()) {
        throw TracedError("Cannot read contents of a ManagedFile that has no filesystem location");
    }
    if (!currentDigest_ || force) {
        currentDigest_ = run_.digests().digestOf(name_, pathFromUtf8(loc_), force);
    }
    return *currentDigest_;
}

std::optional<nlohmann::ordered_json> ManagedFile::getPatch() {
    const auto it = patches_.find(currentHash());
    if (it == patches_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void ManagedFile::doPatch(const nlohmann::ordered_json& patch) {
    const auto has = [&patch](const char* member) { return patch.is_object() && patch.contains(member); };
    // The compressed patch's digest is never compared: it only has to be there.
    if (!has("filename") || !has("patchHash") || !has("compPatchHash")) {
        throw FormatError("Patch descriptor is not fully qualified; it has missing parameters");
    }
    if (!patch.at("filename").is_string() || !patch.at("patchHash").is_string()) {
        throw FormatError("patch descriptor of " + name_ + ": \"filename\" and \"patchHash\" must be text");
    }
    const auto mirrors = run_.mirrorsCopy();
    if (mirrors.empty()) {
        throw NoMirrorLeftError("no mirror left to download the patch of " + name_ + " from");
    }
    const std::string url = net::resolveReference(mirrors.front(), patch.at("filename").get<std::string>());
    const fs::path tmp = pathFromUtf8(run_.tempdir());
    VerifiedSink patchFile(tmp, reserveOnInstallVolume());
    downloadPatch(url, patch.at("patchHash").get<std::string>(), patchFile);
    // The applier reads the patch back through the page cache; it never needs to reach the disk.
    patchFile.file().close();

    VerifiedSink newFile(tmp, reserveOnInstallVolume());
    const std::string newDigest = applyPatch(patchFile.file().path(), newFile);
    if (newDigest != hash_) {
        log("Hash mismatch, expected " + hash_ + ", got " + newDigest);
        throw HashMismatchException("patched content of " + name_ + " has the wrong digest");
    }
    putInPlace(newFile.file(), newDigest);
}

void ManagedFile::putInPlace(TempFile& file, const std::string& digest) {
    // Only a temporary file on another volume is copied; the copy keeps the reserve too.
    DiskReserve reserve = reserveOnInstallVolume();
    platform::ReplaceOptions options;
    options.asideDirectory = pathFromUtf8(run_.tempdir());
    options.beforeCopy = [&reserve](std::uint64_t bytes) { reserve.beforeWrite(bytes); };
    options.keepPath = kept_;
    const FileIdentity written = file.commit(pathFromUtf8(loc_), options);
    run_.digests().recordWritten(name_, written, digest);
}

DiskReserve ManagedFile::reserveOnInstallVolume() const {
    return DiskReserve([this] { return run_.installationSpace(); });
}

void ManagedFile::downloadPatch(const std::string& url, const std::string& expectedDigest, VerifiedSink& out) {
    // A patch larger than the full copy it stands for is not worth its download; the
    // slack covers bsdiff's overhead on content that changed throughout.
    std::int64_t largestCopy = size_;
    for (const auto& [mirror, announced] : announced_) {
        largestCopy = std::max(largestCopy, announced);
    }
    const std::uint64_t cap = 2 * static_cast<std::uint64_t>(largestCopy) + (std::uint64_t{1} << 20);

    // The header tells how large the rest of a well-formed patch can be; a bzip2 stream
    // that inflates past that is stopped before it fills the disk.
    std::string header;
    std::uint64_t limit = BSDIFF_MAX_NEW_SIZE;
    std::uint64_t decoded = 0;
    Bzip2Decoder decoder([&](std::string_view piece) {
        if (header.size() < BSDIFF_HEADER_SIZE) {
            header.append(piece.substr(0, BSDIFF_HEADER_SIZE - header.size()));
            if (header.size() == BSDIFF_HEADER_SIZE) {
                limit = parseBsdiff40Header(header).maxPatchSize();
            }
        }
        decoded += piece.size();
        if (decoded > limit) {
            throw PatchApplyError("patch cannot be applied: it is larger than its header allows");
        }
        out.write(piece);
    }, &run_.bzip2Pool());
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t received = 0;
    try {
        run_.getStreamed(url, [&](std::string_view piece) {
            received += piece.size();
            if (received > cap) {
                throw PatchApplyError("patch cannot be applied: " + url + " sends more than " + std::to_string(cap) +
                                      " bytes");
            }
            decoder.feed(piece);
            // Patch bytes leave `downloaded` alone, so they get a figure of their own.
            run_.reportSpeed(*this, static_cast<double>(received) / secondsSince(start) / 100000.0);
        }, 0);
        decoder.finish();
    } catch (const DecompressionError& e) {
        throw PatchApplyError(std::string("patch cannot be applied: ") + e.what());
    }
    run_.removeSpeed(*this);
    const std::string digest = out.hexDigest();
    if (digest != expectedDigest) {
        log("Patch hash mismatch, expected " + expectedDigest + ", got " + digest);
        throw HashMismatchException("patch for " + name_ + " has the wrong digest");
    }
}

std::string ManagedFile::applyPatch(const fs::path& patchFile, VerifiedSink& out) {
    const ReadOnlyFile patch(patchFile);
    const ReadOnlyFile old(pathFromUtf8(loc_));
    applyBsdiff40(
        patch, old,
        [&out](std::string_view piece) { out.write(piece); }, BSDIFF_MAX_NEW_SIZE, &run_.bzip2Pool());
    return out.hexDigest();
}

}  // namespace bmr
