#include "patcher/ManagedFile.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <utility>

#include "net/Url.h"
#include "patcher/Bspatch.h"
#include "patcher/Bzip2Decoder.h"
#include "patcher/FileOps.h"
#include "patcher/PatchRules.h"
#include "patcher/Patcher.h"
#include "patcher/PatcherErrors.h"
#include "patcher/Sha1.h"

namespace bmr {
namespace fs = std::filesystem;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The first piece can arrive within the clock's resolution; avoid an infinite figure.
    return std::max(elapsed, 1e-6);
}

void mirrorFailed(Patcher& patcher, const std::string& mirror, const std::exception& e) {
    patcher.print("Mirror " + mirror + " failed integrity checks, removing... " + e.what());
    patcher.removeMirror(mirror);
}

}  // namespace

ManagedFile::ManagedFile(Patcher& patcher, std::string name, std::optional<std::string> installBase,
                         std::optional<std::string> hash, std::optional<std::string> compHash,
                         std::optional<std::string> dl, std::optional<PatchTable> patches)
    : patcher_(patcher), name_(std::move(name)), installBase_(std::move(installBase)) {
    if (!isSafeManifestName(name_)) {
        throw FormatError("unsafe file name " + name_);
    }
    if (installBase_) {
        loc_ = (fs::path(*installBase_) / name_).string();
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

void ManagedFile::log(const std::string& msg) const { patcher_.print(name_ + ": " + msg); }

void ManagedFile::ensureDirectoriesExist() {
    if (!installBase_) {
        return;
    }
    fs::path reached(*installBase_);
    std::size_t start = 0;
    for (std::size_t slash = name_.find('/'); slash != std::string::npos; slash = name_.find('/', start)) {
        reached /= name_.substr(start, slash - start);
        start = slash + 1;
        std::error_code ec;
        if (!fs::is_directory(reached, ec)) {
            fs::create_directories(reached, ec);
            if (ec) {
                throw FileError("cannot create directory " + reached.string() + ": " + ec.message());
            }
        }
    }
}

void ManagedFile::preloadHeaders() {
    log("Requesting HEAD...");
    for (const auto& mirror : patcher_.mirrorsCopy()) {
        std::string url;
        net::HeadReply reply;
        try {
            url = net::resolveReference(mirror, dl_);
            reply = patcher_.client().head(url);
        } catch (const TransportError& e) {
            mirrorFailed(patcher_, mirror, e);
            continue;
        }
        const auto length = parseContentLength(reply.contentLength);
        if (!length) {
            throw FormatError("HEAD reply from " + url + " has no usable Content-Length");
        }
        size_ = *length;
    }
}

void ManagedFile::update() {
    if (loc_.empty()) {
        throw TracedError("Cannot update a ManagedFile that has no filesystem location");
    }
    if (hash_.empty()) {
        throw TracedError("Cannot update a ManagedFile that doesn't know its hash");
    }
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(loc_, ec))) {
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
    }
    log("Patched file.");
    downloaded_ = size_;
}

std::string ManagedFile::temporaryDirectory() const {
    return patcher_.tempdir().value_or(patcher_.systemTempDir());
}

void ManagedFile::obtainFresh() {
    for (const auto& mirror : patcher_.mirrorsCopy()) {
        TempFile out(temporaryDirectory());
        std::string digest;
        try {
            downloadTo(mirror, out, digest);
        } catch (const TransportError& e) {
            mirrorFailed(patcher_, mirror, e);
            continue;
        }
        if (digest != hash_) {
            log("Hash mismatch, expected " + hash_ + ", got " + digest);
            throw HashMismatchException("downloaded content of " + name_ + " has the wrong digest");
        }
        out.syncAndClose();
        installAtomically(out.path(), loc_);
        out.release();
        patcher_.digests().recordWritten(name_, loc_, digest);
        return;
    }
    throw NoMirrorLeftError("no mirror left to download " + name_ + " from");
}

void ManagedFile::downloadTo(const std::string& mirror, TempFile& out, std::string& digest) {
    const std::string url = net::resolveReference(mirror, dl_);
    const auto start = std::chrono::steady_clock::now();
    Sha1 sha;
    Bzip2Decoder decoder([&](std::string_view piece) {
        sha.update(piece);
        out.write(piece);
    });
    // A body larger than the mirrors announced is not the file they described.
    const auto cap = static_cast<std::uint64_t>(size_);
    patcher_.client().getStreamed(
        url,
        [&](std::string_view piece) {
            downloaded_ += static_cast<std::int64_t>(piece.size());
            decoder.feed(piece);
            const double figure =
                std::floor(static_cast<double>(downloaded_.load()) / secondsSince(start)) / 100000.0;
            patcher_.reportSpeed(*this, figure);
        },
        cap);
    patcher_.removeSpeed(*this);
    digest = sha.hexDigest();
}

std::string ManagedFile::currentHash(bool force) {
    if (loc_.empty()) {
        throw TracedError("Cannot read contents of a ManagedFile that has no filesystem location");
    }
    if (!currentDigest_ || force) {
        currentDigest_ = patcher_.digests().digestOf(name_, loc_, force);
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
    const auto mirrors = patcher_.mirrorsCopy();
    if (mirrors.empty()) {
        throw NoMirrorLeftError("no mirror left to download the patch of " + name_ + " from");
    }
    const std::string expectedPatchHash = patch.at("patchHash").get<std::string>();
    const std::string url = net::resolveReference(mirrors.front(), patch.at("filename").get<std::string>());

    // The decompressed patch and the new content go to files: bspatch works on files,
    // and the installed file is replaced only by a rename of a complete, checked copy.
    const fs::path tmp = temporaryDirectory();
    TempFile patchFile(tmp);
    Sha1 patchSha;
    Bzip2Decoder decoder([&](std::string_view piece) {
        patchSha.update(piece);
        patchFile.write(piece);
    });
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t received = 0;
    patcher_.client().getStreamed(url, [&](std::string_view piece) {
        received += piece.size();
        decoder.feed(piece);
        // Patch bytes leave `downloaded` alone, so they get a figure of their own.
        patcher_.reportSpeed(*this, static_cast<double>(received) / secondsSince(start) / 100000.0);
    });
    patcher_.removeSpeed(*this);
    const std::string patchDigest = patchSha.hexDigest();
    if (patchDigest != expectedPatchHash) {
        log("Patch hash mismatch, expected " + expectedPatchHash + ", got " + patchDigest);
        throw HashMismatchException("patch for " + name_ + " has the wrong digest");
    }
    // Only bspatch reads the patch, through the page cache; it never needs to reach the disk.
    patchFile.close();

    TempFile newFile(tmp);
    newFile.close();
    runBspatch(loc_, newFile.path(), patchFile.path());
    // The disk writes the new content while the hash reads it back from memory.
    startWriteback(newFile.path());
    const std::string newDigest = sha1OfFile(newFile.path());
    if (newDigest != hash_) {
        log("Hash mismatch, expected " + hash_ + ", got " + newDigest);
        throw HashMismatchException("patched content of " + name_ + " has the wrong digest");
    }
    syncFile(newFile.path());
    installAtomically(newFile.path(), loc_);
    newFile.release();
    patcher_.digests().recordWritten(name_, loc_, newDigest);
}

}  // namespace bmr
