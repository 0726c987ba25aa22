#include "DemoContent.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "TestCertificates.h"

extern char** environ;

namespace fs = std::filesystem;

namespace bmr::demo {

namespace {

constexpr std::size_t KiB = 1024;

// splitmix64: the content has to come out byte for byte the same on every machine,
// so that hashes in tests and in a person's demo run agree.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; n must not be zero. The slight bias of the remainder does not matter for
    // filler content.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

private:
    std::uint64_t state_;
};

// The salt is the version number, so one file name gives an unrelated stream for each version. The
// cast to unsigned char keeps the result the same whether or not plain char is signed.
std::uint64_t seedOf(const std::string& text, std::uint64_t salt) {
    std::uint64_t h = 1469598103934665603ULL ^ salt;
    for (char c : text) {
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return h;
}

// Game-data-like text: compresses the way real assets roughly do and gives bsdiff
// something to match, unlike pure noise.
std::string records(Random& rng, std::size_t size) {
    static constexpr std::array<const char*, 16> words = {"harbor", "lantern", "gear",   "blimp",  "cloud",  "anchor",
                                                          "rope",   "spire",   "copper", "market", "tavern", "pigeon",
                                                          "steam",  "valve",   "ledger", "cannon"};
    std::string out;
    // The loop may run past size by part of a line. The longest line is 7 + 5 + 32 + 15 = 59
    // bytes, so 64 spare bytes avoid a reallocation.
    out.reserve(size + 64);
    while (out.size() < size) {
        out += "entity ";
        out += std::to_string(rng.below(100000));
        for (int i = 0; i < 4; ++i) {
            out += ' ';
            out += words[rng.below(words.size())];
        }
        out += " x=" + std::to_string(rng.below(4096)) + " y=" + std::to_string(rng.below(4096)) + "\n";
    }
    // Cuts the last line wherever it falls: callers rely on getting exactly size bytes.
    out.resize(size);
    return out;
}

// Bytes that look random to bzip2, the way packed media does.
std::string packedBytes(Random& rng, std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t at = 0; at < size; at += 8) {
        const std::uint64_t word = rng.next();
        // The last word is cut to what is left: a size of 20 is filled with 8, 8 and 4 bytes.
        std::memcpy(out.data() + at, &word, std::min<std::size_t>(8, size - at));
    }
    return out;
}

// Version 1 is the common ancestor; version 2 (the newest) rewrites every seventh
// 4 KiB block of it, so a patch is much smaller than the file; version 0 shares
// nothing with either.
std::string contentOf(const DemoFile& file, int version) {
    // Here each version has its own seed, so versions of a packed file share no content, unlike
    // the text files below.
    if (file.packed) {
        Random rng(seedOf(file.name, static_cast<std::uint64_t>(version)));
        return packedBytes(rng, version == 0 ? file.size * 3 / 4 : file.size);
    }
    if (version == 0) {
        Random rng(seedOf(file.name, 0));
        return records(rng, file.size * 3 / 4);
    }
    // Version 2 starts from the same seed as version 1 and therefore from the same bytes; only the
    // blocks replaced below differ.
    Random base(seedOf(file.name, 1));
    std::string bytes = records(base, file.size);
    if (version == 2) {
        Random edits(seedOf(file.name, 2));
        constexpr std::size_t block = 4 * KiB;
        // Starts at block 3 and moves on by 7: a file of 64 KiB has blocks 0 to 15, of which 3 and
        // 10 are rewritten. Each replacement is as long as what it replaces, so nothing after it
        // shifts.
        for (std::size_t at = 3 * block; at < bytes.size(); at += 7 * block) {
            std::string fresh = records(edits, std::min(block, bytes.size() - at));
            bytes.replace(at, fresh.size(), fresh);
        }
    }
    return bytes;
}

// Uses OpenSSL and not the Random class above, whose output anyone can repeat: this makes the
// cookie secret.
std::string randomHex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
        throw std::runtime_error("no random bytes from OpenSSL");
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        hex += digits[byte >> 4];
        hex += digits[byte & 0xf];
    }
    return hex;
}

// Builds one part of the state directory aside and renames it into place, so that
// a half-made part is never mistaken for a finished one and two services starting
// on the same directory at once both end up with the same part.
template <typename Build>
void buildOnce(const fs::path& target, Build build) {
    // An existing part is taken as it is, so a change to the generated content shows up only after
    // the old part has been deleted.
    if (fs::exists(target)) {
        return;
    }
    // The aside directory sits next to the target, so that the rename stays within one file
    // system, and the process id keeps two services starting together apart.
    fs::path aside =
        target.parent_path() / (".building-" + target.filename().string() + "-" + std::to_string(getpid()));
    // A run that was killed may have left a directory under the same process id; its files must
    // not get into the new part.
    fs::remove_all(aside);
    fs::create_directories(aside);
    try {
        build(aside);
    } catch (...) {
        // A failed cleanup must not replace the error that stopped the build, so its own error is
        // dropped.
        std::error_code ignored;
        fs::remove_all(aside, ignored);
        throw;
    }
    std::error_code ec;
    // Renaming onto a directory that already has files in it fails, and that is how the slower of
    // two starts finds out that the other was first.
    fs::rename(aside, target, ec);
    if (ec) {
        fs::remove_all(aside, ec);
        // With the target there, the failed rename only means that another start finished first,
        // and its part is used. Without it the failure is real.
        if (!fs::exists(target)) {
            throw std::runtime_error("cannot put " + target.string() + " in place");
        }
    }
}

void makeCertificates(const fs::path& dir) {
    test::CertificateRequest request;
    request.caName = "Blimmerton Demo CA";
    // The Windows launcher runs under Wine against this CA.
    request.keyType = test::KeyType::Rsa;
    // The state directory outlives many runs; 825 days is the longest a server
    // certificate may be valid for some clients.
    request.days = 825;
    test::writeCertificates(dir, request);
}

// With -c bzip2 keeps the source and writes to standard output, which runTool() sends to the
// target. The hash returned is that of the compressed file, not of the source.
std::string compressedCopy(const fs::path& source, const fs::path& target) {
    fs::create_directories(target.parent_path());
    runTool({"bzip2", "-9", "-c", source.string()}, target);
    return sha1OfFile(target);
}

// Runs inside the aside directory of buildOnce(), so no absolute path may end up in the manifest:
// its entries use names relative to the game folder or the mirror.
void makeContent(const fs::path& dir) {
    const fs::path newestDir = dir / "newest";
    const fs::path olderDir = dir / "older";
    const fs::path mirror = dir / "patches";
    const fs::path scratch = dir / "scratch";
    fs::create_directories(scratch);

    nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
    for (const DemoFile& file : demoFiles()) {
        const fs::path newest = newestDir / file.name;
        const fs::path v1 = olderDir / (file.name + ".v1");
        const fs::path v0 = olderDir / (file.name + ".v0");
        writeFile(newest, contentOf(file, 2));
        // A missing file is only ever downloaded whole: it needs no older versions.
        if (file.installed != InstalledAs::Missing) {
            writeFile(v1, contentOf(file, 1));
            writeFile(v0, contentOf(file, 0));
        }

        // The mirror holds bzip2 data in both cases; ownNameDownload only decides whether the name
        // gets the .bz2 ending.
        const std::string dl = file.ownNameDownload ? file.name : file.name + ".bz2";
        const std::string compHash = compressedCopy(newest, mirror / dl);

        nlohmann::ordered_json patches = nlohmann::ordered_json::object();
        // A file that is simply missing from the installation has no use for a patch;
        // every other one can be patched from version 1, whatever is installed.
        if (file.installed != InstalledAs::Missing) {
            // Patches are listed under the hash of the file they start from. Version 0 is never
            // listed, so an installation that holds it finds no patch and needs the full download.
            const std::string fromHash = sha1OfFile(v1);
            const std::string patchName = file.name + "." + fromHash.substr(0, 8) + ".patch.bz2";
            const fs::path rawPatch = scratch / "patch";
            // The arguments are old file, new file, patch. The raw patch is hashed before
            // compression and the packed one after, because the manifest carries both.
            runTool({"bsdiff", v1.string(), newest.string(), rawPatch.string()});
            const std::string patchHash = sha1OfFile(rawPatch);
            const std::string compPatchHash = compressedCopy(rawPatch, mirror / patchName);
            fs::remove(rawPatch);
            patches[fromHash] = {{"filename", patchName}, {"patchHash", patchHash}, {"compPatchHash", compPatchHash}};
        }

        nlohmann::ordered_json only = file.installed == InstalledAs::NotForLinux
                                          ? nlohmann::ordered_json{"win32", "win64"}
                                          : nlohmann::ordered_json{"win32", "win64", "darwin", "linux"};
        manifest[file.name] = {
            {"only", only},
            {"hash", sha1OfFile(newest)},
            {"dl", file.ownNameDownload ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(dl)},
            {"compHash", compHash},
            {"patches", patches}};
    }
    // The scratch directory has to go before buildOnce() renames the whole part into place, or it
    // would stay in the finished content.
    fs::remove_all(scratch);
    writeFile(dir / "patchmanifest.txt", manifest.dump(2) + "\n");
}

}  // namespace

const std::vector<DemoFile>& demoFiles() {
    static const std::vector<DemoFile> files = {
        {"BlimmertonData/core.bmr", 96 * KiB, InstalledAs::Current, true},
        {"BlimmertonData/world.bmr", 1536 * KiB, InstalledAs::Patchable, false},
        {"BlimmertonData/music.bmr", 768 * KiB, InstalledAs::Unpatchable, false},
        {"BlimmertonData/maps/harbor.bmr", 256 * KiB, InstalledAs::Missing, false},
        {"BlimmertonData/textures.bmr", 2048 * KiB, InstalledAs::Patchable, false},
        {"BlimmertonData/d3dshim.dll", 64 * KiB, InstalledAs::NotForLinux, false},
        // The one big download: at the demo's default throttle of 768 KiB/s it keeps the
        // progress bar on screen for about 13 s.
        {"BlimmertonData/maps/skyline.bmr", 10 * 1024 * KiB, InstalledAs::Missing, false, true},
    };
    return files;
}

// There is no default case, so a compiler can warn when a new kind is added without a text. The
// empty string at the end is reached only by a value outside the enumeration.
const char* describe(InstalledAs how) {
    switch (how) {
        case InstalledAs::Current:
            return "current";
        case InstalledAs::Patchable:
            return "outdated, patchable";
        case InstalledAs::Unpatchable:
            return "outdated, no patch: full download";
        case InstalledAs::Missing:
            return "missing: full download";
        case InstalledAs::NotForLinux:
            return "Windows only: skipped on Linux";
    }
    return "";
}

// Safe to repeat on the same directory: whatever is already there is kept, so the certificates and
// the cookie secret survive a restart.
StatePaths prepareState(const fs::path& stateDir) {
    fs::create_directories(stateDir);
    // Made absolute so that the paths still hold if the working directory changes later.
    StatePaths paths{fs::absolute(stateDir).lexically_normal()};
    buildOnce(paths.root / "tls", makeCertificates);
    buildOnce(paths.content(), makeContent);
    if (!fs::exists(paths.cookieSecret())) {
        const fs::path aside = paths.root / (".cookie-secret-" + std::to_string(getpid()));
        writeFile(aside, randomHex(32));
        std::error_code ec;
        // A hard link never replaces an existing file, whereas a rename would. A secret that
        // another start has already put in place and may be using is therefore kept, and the name
        // only ever shows a fully written file.
        fs::create_hard_link(aside, paths.cookieSecret(), ec);  // fails when another start won
        fs::remove(aside);
    }
    return paths;
}

// Undoes what the launcher did in an earlier run, so every demo starts alike. Files that are not
// in demoFiles() are left alone, except those under the maps directory.
void prepareInstall(const StatePaths& state, const fs::path& installDir, const fs::path& engine) {
    fs::create_directories(installDir);
    // Missing means its directory too, so the launcher has to make it.
    fs::remove_all(installDir / "BlimmertonData" / "maps");
    for (const DemoFile& file : demoFiles()) {
        const fs::path target = installDir / file.name;
        // Needed before the copies below: copy_file without options throws when the target exists.
        // Removing a file that is not there does no harm.
        fs::remove(target);
        // No directory is made for a file that is not going to be installed; otherwise the maps
        // directory removed above would come back empty.
        if (file.installed != InstalledAs::Missing && file.installed != InstalledAs::NotForLinux) {
            fs::create_directories(target.parent_path());
        }
        switch (file.installed) {
            case InstalledAs::Current:
                fs::copy_file(state.newest(file.name), target);
                break;
            case InstalledAs::Patchable:
                fs::copy_file(state.older(file.name, 1), target);
                break;
            case InstalledAs::Unpatchable:
                fs::copy_file(state.older(file.name, 0), target);
                break;
            case InstalledAs::Missing:
            case InstalledAs::NotForLinux:
                break;
        }
    }
    // Without an engine path, a BMREngine already in the folder stays as it is.
    if (!engine.empty()) {
        const fs::path target = installDir / "BMREngine";
        fs::remove(target);
        fs::copy_file(engine, target);
        // Without the owner-execute bit, as a game copied off an archive may come:
        // the launcher sets it before the first start.
        fs::permissions(
            target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    }
}

// SHA-1 gives 20 bytes, so the result has 40 lowercase characters; the buffer is larger because it
// is sized for any digest OpenSSL offers.
std::string sha1Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr) != 1) {
        throw std::runtime_error("SHA-1 failed");
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0xf];
    }
    return hex;
}

std::string sha1OfFile(const fs::path& file) { return sha1Hex(readFile(file)); }

// Opening at the end makes tellg() the file size, so the file must be one that can seek. An empty
// file gives an empty string.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A read that comes up short sets the fail state, so a file that shrank after it was measured
    // throws and is not returned padded with zeros.
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return bytes;
}

// Makes missing parent directories and replaces an existing file; a bare file name has no parent,
// and create_directories must not be given an empty path.
void writeFile(const fs::path& file, const std::string& bytes) {
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path());
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

// Runs a program and waits for it, throwing unless it exits with 0. No shell is involved, so
// spaces in a path need no quoting. argv must hold at least the program name, and an empty
// stdoutFile leaves the output where the service's own goes.
void runTool(const std::vector<std::string>& argv, const fs::path& stdoutFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With nothing to read, a tool that asks a question gets end of file and does not wait for
    // ever.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = stdoutFile.string();
    if (!stdoutFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // The tools chatter on standard error even when all goes well; it is shown only
    // when one fails.
    char errPath[] = "/tmp/bmr-demo-tool-XXXXXX";
    const int errFd = mkstemp(errPath);
    // Without a temporary file the tool is still run; its messages then go straight to the
    // service's standard error.
    if (errFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    }
    // Closes and deletes the log on every way out, the throws included. The failure message is put
    // together before that happens, so text() can still read the file.
    struct ErrLog {
        int fd;
        const char* path;
        ~ErrLog() {
            if (fd >= 0) {
                close(fd);
                unlink(path);
            }
        }
        std::string text() const { return fd >= 0 ? readFile(path) : std::string(); }
    } errLog{errFd, errPath};
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        // The pointers lead into the strings of argv, which outlive the call. The cast is there
        // only because posix_spawnp takes its arguments as char*.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // posix_spawnp returns the error number itself, so the text is made from rc and not from
        // errno.
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::generic_category().message(rc));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal can interrupt the wait while the tool is still running; only other errors end
        // it.
        if (errno != EINTR) {
            throw std::runtime_error("waiting for " + argv[0] + " failed");
        }
    }
    // Death by a signal counts as failure too. The number shown is the raw wait status, not the
    // exit code: on Linux an exit code of 1 appears as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(argv[0] + " failed (status " + std::to_string(status) + "): " + errLog.text());
    }
}

}  // namespace bmr::demo
