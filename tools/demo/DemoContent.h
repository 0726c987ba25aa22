#pragma once

// The demo service's state directory: its certificate authority, the generated game
// content with its full copies and patches, and the demo installation made from it.

#include <filesystem>
#include <string>
#include <vector>

namespace bmr::demo {

// How a file of the demo installation stands against the manifest.
enum class InstalledAs {
    Current,      // already the newest content
    Patchable,    // an older content for which the manifest lists a patch
    Unpatchable,  // an older content the manifest knows no patch for: full download
    Missing,      // not there at all, its directory neither
    NotForLinux,  // listed only for Windows: the launcher on Linux skips it
};

struct DemoFile {
    std::string name;  // manifest name, relative to the installation
    std::size_t size;  // bytes of the newest content
    InstalledAs installed;
    bool ownNameDownload;  // the manifest's "dl" is null, so the full copy lies under the name itself
    bool packed = false;   // already-compressed data (like video): bzip2 cannot shrink it
};

const std::vector<DemoFile>& demoFiles();
const char* describe(InstalledAs how);

// Paths inside a prepared state directory.
struct StatePaths {
    std::filesystem::path root;
    std::filesystem::path caCert() const { return root / "tls" / "ca.pem"; }
    std::filesystem::path serverCert() const { return root / "tls" / "server.pem"; }
    std::filesystem::path serverKey() const { return root / "tls" / "server.key"; }
    std::filesystem::path cookieSecret() const { return root / "cookie-secret"; }
    // Numbered so that a state directory made before the content changed gets it anew.
    std::filesystem::path content() const { return root / "content-2"; }
    // Everything under here is served below "/patches/" on every mirror.
    std::filesystem::path mirrorRoot() const { return content() / "patches"; }
    std::filesystem::path manifest() const { return content() / "patchmanifest.txt"; }
    std::filesystem::path newest(const std::string& name) const { return content() / "newest" / name; }
    std::filesystem::path older(const std::string& name, int version) const {
        return content() / "older" / (name + ".v" + std::to_string(version));
    }
};

// Makes whatever the state directory still lacks: the CA and the server certificate,
// the cookie secret, the content. What is there already is reused as it is, so a
// second start costs nothing. Concurrent callers on one directory are safe: each
// part is built aside and renamed into place.
StatePaths prepareState(const std::filesystem::path& stateDir);

// Writes the demo installation into installDir: the managed files in every state of
// InstalledAs, and the demo game. The saved-logins file is left alone, so saved
// accounts survive a fresh preparation.
void prepareInstall(const StatePaths& state, const std::filesystem::path& installDir,
                    const std::filesystem::path& engine);

std::string sha1Hex(const std::string& bytes);
std::string sha1OfFile(const std::filesystem::path& file);
std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& bytes);

// Runs a program found on PATH and waits for it; standard output goes to stdoutFile
// when one is given. Throws when it cannot start or does not exit with 0.
void runTool(const std::vector<std::string>& argv, const std::filesystem::path& stdoutFile = {});

}  // namespace bmr::demo
