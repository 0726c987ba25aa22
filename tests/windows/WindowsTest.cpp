// Windows behaviour of the core, run under Wine: UTF-16 paths through a non-ASCII
// installation directory, the run's own temporary directory, the move-aside of files in
// use, the saved-logins file and the Credential Manager, the game's start and exit codes.
// Servers come from the Linux side (tools/wine-test.sh): BMR_WIN_MIRROR is nginx over TLS
// with a certificate from the CA in BMR_WIN_CA, serving BMR_WIN_ROOT; BMR_WIN_OTHER_CA_URL
// serves the same root with a certificate from another CA.
#include <windows.h>
#include <aclapi.h>
#include <winioctl.h>
#include <bzlib.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <wincred.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "PatchCommand.h"
#include "common/Channel.h"
#include "common/PathText.h"
#include "common/Settings.h"
#include "net/HttpGet.h"
#include "net/LoginConnection.h"
#include "patcher/FileOps.h"
#include "patcher/Patcher.h"
#include "patcher/PatcherErrors.h"
#include "patcher/RunLock.h"
#include "patcher/Sha1.h"
#include "platform/CrashReport.h"
#include "platform/GameProcess.h"
#include "platform/GameRules.h"
#include "platform/LockFile.h"
#include "platform/Stacktrace.h"
#include "platform/SystemInfo.h"
#include "platform/TreeRemoval.h"
#include "platform/WinText.h"
#include "savedlogins/CredentialStore.h"
#include "savedlogins/SavedLoginsStore.h"
#include "support/TempDir.h"

namespace bmr {
namespace {

namespace fs = std::filesystem;

// Western narrow code pages such as Windows-1252 hold the ö but not the check mark, so a path that
// passes through one of them on its way does not come out whole.
const char* const kInstallName = "Blimmert\xc3\xb6n \xe2\x9c\x93";  // "Blimmertön ✓"

// Unset and empty both throw, which GoogleTest reports as a failure of the running test, so a run
// without its servers cannot pass unnoticed.
std::string required(const char* name) {
    const auto value = platform::environmentVariable(name);
    if (!value || value->empty()) {
        throw std::runtime_error(std::string(name) + " is not set: run this through tools/wine-test.sh");
    }
    return *value;
}

void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Stream errors are silent unless asked for. Flushing here brings a failed write to light
    // before a test goes on with a truncated file.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + utf8Of(path));
    }
}

std::string readFile(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) {
        // A text instead of an exception: a comparison then fails with a readable message, and a
        // test can also expect the absence of a file by it.
        return "(missing)";
    }
    std::string content(static_cast<std::size_t>(size), '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    return content;
}

std::string sha1Hex(const std::string& data) {
    Sha1 sha;
    sha.update(data);
    return sha.hexDigest();
}

std::string bzip2(const std::string& content) {
    // bzip2 asks for room of one percent more than the input plus 600 bytes, because data that
    // does not compress grows a little. For 1000 bytes that is 1000 + 10 + 600 = 1610.
    std::string out(content.size() + content.size() / 100 + 600, '\0');
    // Goes in as the buffer's capacity and comes back as the compressed size, to which the string
    // is cut below.
    auto length = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(content.data()),
                                 static_cast<unsigned>(content.size()), 9, 0, 0) != BZ_OK) {
        throw std::runtime_error("bzip2 failed");
    }
    out.resize(length);
    return out;
}

// A fresh directory named with non-ASCII characters under the system's temporary directory.
class InstallDir {
public:
    // The process id separates test programs running side by side and the counter separates
    // directories within one. Removing first clears what an earlier process with the same id may
    // have left.
    InstallDir() {
        static int counter = 0;
        path_ = fs::temp_directory_path() /
                pathFromUtf8(std::string(kInstallName) + " " + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(++counter));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    // A destructor must not throw, and a file still open elsewhere can make the removal fail, so
    // the error goes into a variable that nobody reads.
    ~InstallDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    InstallDir(const InstallDir&) = delete;
    InstallDir& operator=(const InstallDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string utf8() const { return utf8Of(path_); }

private:
    fs::path path_;
};

// An open handle on a file, as another process holding it would have.
class Held {
public:
    // The share flags say what others may do while this handle is open. Without FILE_SHARE_DELETE
    // Windows refuses to rename or delete the file.
    Held(const fs::path& file, DWORD share)
        : h_(CreateFileW(file.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {
        if (h_ == INVALID_HANDLE_VALUE) {
            throw std::runtime_error(win::lastErrorText("cannot hold " + utf8Of(file)));
        }
    }
    ~Held() { release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    void release() {
        if (h_ != INVALID_HANDLE_VALUE) {
            CloseHandle(h_);
            // Marks the handle as closed, so that the destructor does not close it a second time
            // after an explicit release().
            h_ = INVALID_HANDLE_VALUE;
        }
    }
    // Returns at most the first 256 bytes. The handle belongs to the file and not to its name, so
    // after a rename this still reads the old content, whatever now lies at the path. The pointer
    // is set back first so that repeated calls give the same bytes.
    std::string read() const {
        char buffer[256];
        DWORD n = 0;
        SetFilePointer(h_, 0, nullptr, FILE_BEGIN);
        ReadFile(h_, buffer, sizeof buffer, &n, nullptr);
        return std::string(buffer, n);
    }

private:
    HANDLE h_;
};

// Points the web addresses at one server. The system name and the architecture come from the
// platform functions, so the tests also cover what those report. It throws when BMR_WIN_CA is not
// set.
Settings windowsSettings(const std::string& installBase, const std::string& url) {
    Endpoints e;
    e.websiteUrl = url;
    e.accountHost = "localhost";
    e.contentUrl = url;
    e.downloadUrl = url;
    e.statusUrl = url + "/status";
    e.caBundle = required("BMR_WIN_CA");
    Environment env;
    env.systemName = platform::systemName();
    env.processorArchitecture = platform::processorArchitecture();
    env.patcherBase = installBase;
    return Settings::make(e, env);
}

TEST(WindowsPlatform, Win64UnlessTheMarkerAsksFor32Bit) {
    InstallDir dir;
    const Settings settings = windowsSettings(dir.utf8(), "https://localhost");
    EXPECT_EQ(settings.systemName, "win32");
    // Two different values: the system name stays "win32" on 64-bit Windows too, while the
    // platform tells the 64-bit build from the 32-bit one.
    EXPECT_EQ(getPlatform(settings), "win64");
    EXPECT_NE(settings.UserAgent.find("(win64)"), std::string::npos) << settings.UserAgent;
    EXPECT_EQ(game::programFor(settings.systemName, getPlatform(settings)), "./BMREngine64");
    // The users file lies directly in the installation directory, so its parent must carry the
    // non-ASCII name unchanged through the UTF-8 text in the settings.
    EXPECT_EQ(utf8Of(pathFromUtf8(settings.UsernameStore).parent_path().filename()),
              utf8Of(dir.path().filename()));

    // The same settings object answers differently once the marker exists, so getPlatform() looks
    // at the directory when it is called, unlike the user agent, which was fixed by make().
    writeFile(dir.path() / ".use_32bit", "");
    EXPECT_EQ(getPlatform(settings), "win32");
    EXPECT_EQ(game::programFor(settings.systemName, getPlatform(settings)), "./BMREngine");
    EXPECT_NE(settings.UserAgent.find("(win64)"), std::string::npos) << "taken once, at start-up";
}

TEST(WindowsPlatform, EnvironmentVariablesCrossAsUtf16) {
    SetEnvironmentVariableW(L"BMR_TEST_TEXT", L"Blimmert\u00f6n \u2713");
    EXPECT_EQ(platform::environmentVariable("BMR_TEST_TEXT"), std::optional<std::string>(kInstallName));
    // Windows keeps a variable with an empty value apart from one that does not exist, and the
    // wrapper has to as well: an empty string here, nullopt after the null pointer below has
    // deleted it.
    SetEnvironmentVariableW(L"BMR_TEST_TEXT", L"");
    EXPECT_EQ(platform::environmentVariable("BMR_TEST_TEXT"), std::optional<std::string>(""));
    SetEnvironmentVariableW(L"BMR_TEST_TEXT", nullptr);
    EXPECT_EQ(platform::environmentVariable("BMR_TEST_TEXT"), std::nullopt);
    EXPECT_EQ(win::narrow(win::widen(kInstallName)), kInstallName);
}

// Installation directories as players give them on Windows: drive letters, backslashes,
// relative values made absolute against the start directory once.
TEST(WindowsSettings, InstallationDirectoryIsMadeAbsoluteOnItsDrive) {
    // Without patcherBase the start directory is the default for an unpackaged launcher and the
    // executable's directory for a packaged one. In "relativeWithDots" the value .\..\bmr is
    // joined to C:\Users\p\launcher, and the two dots take "launcher" away, which leaves
    // C:\Users\p\bmr.
    struct Case {
        const char* name;
        bool packaged;
        std::optional<std::string> patcherBase;
        std::string expectedBase;
    };
    const Case cases[] = {
        {"unpackagedDefault", false, std::nullopt, "C:\\Users\\p\\launcher"},
        {"packagedDefault", true, std::nullopt, "C:\\Program Files\\Blimmerton"},
        {"otherDrive", false, std::string("D:\\Games\\bmr\\"), "D:\\Games\\bmr"},
        {"forwardSlashes", false, std::string("D:/Games/bmr"), "D:\\Games\\bmr"},
        {"relative", false, std::string("games\\bmr"), "C:\\Users\\p\\launcher\\games\\bmr"},
        {"relativeWithDots", false, std::string(".\\..\\bmr"), "C:\\Users\\p\\bmr"},
        {"nonAscii", false, std::string("E:\\") + kInstallName, std::string("E:\\") + kInstallName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Environment env;
        env.systemName = "win32";
        env.processorArchitecture = "AMD64";
        env.packaged = c.packaged;
        env.executableDir = "C:\\Program Files\\Blimmerton";
        env.patcherBase = c.patcherBase;
        env.startDirectory = "C:\\Users\\p\\launcher";
        const Settings s = Settings::make(Endpoints{}, env);
        // Compared as text, so a wrong kind of slash or a trailing separator fails here. The users
        // file below is compared as a normalized path, where the kind of slash does not matter.
        EXPECT_EQ(s.PatcherBaseDir, c.expectedBase);
        EXPECT_EQ(pathFromUtf8(s.UsernameStore).lexically_normal(),
                  pathFromUtf8(c.expectedBase + "\\.users").lexically_normal());
    }
}

TEST(WindowsSha1, CngGivesTheKnownDigests) {
    // The rows cover no input at all, less than one 64-byte SHA-1 block, and a million bytes,
    // which take many blocks.
    const std::pair<std::string, const char*> rows[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    InstallDir dir;
    for (const auto& [data, digest] : rows) {
        EXPECT_EQ(sha1Hex(data), digest);
        // The same digests must come out through a file, whose name also shows that the hashing
        // opens non-ASCII paths.
        writeFile(dir.path() / pathFromUtf8("\xc3\xb6.bin"), data);
        EXPECT_EQ(sha1OfFile(dir.path() / pathFromUtf8("\xc3\xb6.bin")), digest);
    }
}

TEST(WindowsStacktrace, DbgHelpNamesTheFrames) {
    const Stacktrace trace = captureStacktrace();
    // Stops the test here when the trace is empty, because back() on an empty trace is undefined.
    ASSERT_FALSE(trace.empty());
    // Innermost last; without readable symbols it names the module and the offset.
    EXPECT_NE(formatFrame(trace.back()).find("windows_test"), std::string::npos) << formatFrame(trace.back());

    // An error of the launcher's own kind keeps the addresses it was raised at, taken by
    // the unwinder, until a crash report names them.
    FailureReport report;
    try {
        // Thrown for real rather than just constructed: std::current_exception() has something to
        // return only while an exception is being handled.
        throw FormatError("raised here");
    } catch (...) {
        report = describeFailure(std::current_exception());
    }
    const std::string text = formatCrashReport(report);
    // rfind with position 0 can match at the very start and nowhere else, so comparing with 0 is a
    // test for a prefix.
    EXPECT_EQ(text.rfind("FormatError: raised here\n", 0), 0U) << text;
    EXPECT_NE(text.find("windows_test"), std::string::npos) << text;
}

TEST(WindowsTls, SchannelTrustsTheBundleOnly) {
    const Settings settings = windowsSettings(".", required("BMR_WIN_MIRROR"));
    // Written straight into the directory that nginx serves, so the file can be fetched as soon as
    // the write has returned. Both servers share this root, so the two requests differ in the
    // certificate alone.
    writeFile(pathFromUtf8(required("BMR_WIN_ROOT")) / "hello.txt", "hello");
    net::GetOptions options;
    options.caBundle = settings.endpoints.caBundle;
    EXPECT_EQ(net::httpGet(required("BMR_WIN_MIRROR") + "/hello.txt", options).body, "hello");
    try {
        net::httpGet(required("BMR_WIN_OTHER_CA_URL") + "/hello.txt", options);
        ADD_FAILURE() << "a certificate from another CA was accepted";
    } catch (const net::CurlError& e) {
        // The code matters as much as the exception: a server that is not running would throw too,
        // but with a different code, and would prove nothing about certificates.
        EXPECT_EQ(e.code(), CURLE_PEER_FAILED_VERIFICATION) << e.what();
    }
}

TEST(WindowsTls, LoginFormPostOverSchannel) {
    net::LoginEndpoint endpoint;
    endpoint.host = "localhost";
    endpoint.port = std::stoi(required("BMR_WIN_PORT"));
    endpoint.target = "/api/login?format=json";
    endpoint.caBundle = required("BMR_WIN_CA");
    net::LoginConnection connection(endpoint);
    connection.post({"Content-Type: application/x-www-form-urlencoded"}, "username=spieler&password=geheim");
    const net::LoginReply reply = connection.readReply();
    EXPECT_FALSE(reply.noStatusLine);
    EXPECT_EQ(reply.status, 200);
    // The body is compared as raw text, so the connection has to hand it over unparsed and without
    // any remains of the headers.
    EXPECT_EQ(reply.body, std::optional<std::string>(R"({"success": "true", "playcookie": "wine-cookie"})"));
}

// A patch run against nginx into a non-ASCII installation directory.
class WindowsPatchRun : public ::testing::Test {
protected:
    // serve() lists the patch under the SHA-1 of from and compresses bsdiff itself, so both
    // members hold plain, uncompressed content.
    struct Patch {
        std::string from;  // the installed content it applies to
        std::string bsdiff;
    };

    // tampered: what the mirror serves instead of a file's content, by name.
    void serve(const std::vector<std::pair<std::string, std::string>>& files,
               const std::optional<Patch>& patch = std::nullopt,
               const std::map<std::string, std::string>& tampered = {}) {
        const fs::path root = pathFromUtf8(required("BMR_WIN_ROOT"));
        // Each call gets a directory of its own under the served root, such as run-1234-1 and then
        // run-1234-2, so a manifest or download from an earlier call is not picked up. serial_ is
        // static because each test has a new fixture object.
        const std::string prefix = "run-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial_);
        nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
        for (const auto& [name, content] : files) {
            // The manifest below keeps the hash of the true content even when other bytes are
            // served, so a tampered download unpacks well but does not match its hash.
            const auto served = tampered.find(name);
            writeFile(root / pathFromUtf8(prefix + "/m/" + name + ".bz2"),
                      bzip2(served == tampered.end() ? content : served->second));
            nlohmann::ordered_json patches = nlohmann::ordered_json::object();
            // The patch is offered besides the full download and applies to each file named in the
            // call, so a test that passes one serves a single file.
            if (patch) {
                writeFile(root / pathFromUtf8(prefix + "/m/" + name + ".patch.bz2"), bzip2(patch->bsdiff));
                // The key is the digest of the content the patch starts from, which lets the
                // patcher look up a patch by the hash of the installed file. patchHash covers the
                // unpacked patch.
                patches[sha1Hex(patch->from)] = {
                    {"filename", name + ".patch.bz2"}, {"patchHash", sha1Hex(patch->bsdiff)}, {"compPatchHash", "c"}};
            }
            // compHash is no real digest here, and the tests still expect these files to be
            // installed, so their outcome must rest on the hash of the unpacked content.
            manifest[name] = {{"only", {"win64"}}, {"hash", sha1Hex(content)}, {"dl", name + ".bz2"},
                              {"compHash", "c"}, {"patches", patches}};
        }
        const std::string base = required("BMR_WIN_MIRROR") + "/" + prefix;
        writeFile(root / pathFromUtf8(prefix + "/api/mirrors"), nlohmann::ordered_json({base + "/m/"}).dump());
        writeFile(root / pathFromUtf8(prefix + "/content/patchmanifest.txt"), manifest.dump());
        // build() uses these settings, so serve() has to be called before it. A second serve()
        // points the same installation at a new manifest.
        settings_ = windowsSettings(install_.utf8(), base);
    }

    // The patcher works on this fixture's queue and console, so it must not outlive the test.
    // wallClock_ is read here, and setting it after build() has no effect on the patcher already
    // made.
    std::unique_ptr<Patcher> build() {
        PatcherEnvironment env;
        env.console = &console_;
        env.threads = 2;
        // Hashes as usual but counts the files read, which lets a test prove that a run took
        // recorded digests instead of reading content.
        env.hashFile = [this](const fs::path& p) {
            ++hashed_;
            return sha1OfFile(p);
        };
        env.wallClock = wallClock_;
        return std::make_unique<Patcher>(queue_, settings_, env);
    }

    fs::path temp() const { return install_.path() / ".temp"; }

    // The iterator throws when .temp does not exist, so call this between build() and deleteRun().
    std::vector<std::string> tempEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temp())) {
            names.push_back(utf8Of(entry.path().filename()));
        }
        return names;
    }

    InstallDir install_;
    Settings settings_;
    MessageQueue queue_;
    std::ostringstream console_;
    // Atomic because the patcher is given two threads, and either may call hashFile.
    std::atomic<int> hashed_{0};
    std::function<std::int64_t()> wallClock_;  // empty: the system's
    static inline int serial_ = 0;
};

TEST_F(WindowsPatchRun, BringsANonAsciiInstallationUpToDateThroughItsOwnTemp) {
    const std::string accented = "d\xc3\xa9j\xc3\xa0/\xe2\x9c\x93.bin";  // "déjà/✓.bin"
    serve({{"game.bin", "new game"}, {accented, "new data"}, {"current.bin", "same"}});
    writeFile(install_.path() / "current.bin", "same");
    // Left by an earlier run whose clean-up could not finish.
    writeFile(temp() / "bmr-leftover", "garbage");
    // Digests recorded as at a start ten minutes later: one recorded within a tick of its
    // file's last change (these were all just written) would be hashed again next time.
    wallClock_ = [] {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::seconds>(now).count() + 600;
    };

    auto patcher = build();
    EXPECT_FALSE(fs::exists(temp())) << "the left-overs are cleared; the run makes its own when it writes";
    patcher->run();
    EXPECT_EQ(patcher->filesDone(), 3U) << console_.str();
    EXPECT_EQ(readFile(install_.path() / "game.bin"), "new game");
    EXPECT_EQ(readFile(install_.path() / pathFromUtf8(accented)), "new data");
    EXPECT_EQ(readFile(install_.path() / "current.bin"), "same");
    patcher->deleteRun();
    EXPECT_FALSE(fs::exists(temp()));

    // The next run trusts the digests it recorded: the files' identities on this volume
    // are stable, so no content is read again.
    patcher.reset();
    hashed_ = 0;
    auto again = build();
    again->run();
    EXPECT_EQ(again->filesDone(), 3U) << console_.str();
    EXPECT_EQ(hashed_, 0) << console_.str();
    again->deleteRun();
}

TEST_F(WindowsPatchRun, AFileInUseIsMovedAsideAndReplaced) {
    serve({{"engine.dll", "new engine"}});
    writeFile(install_.path() / "engine.dll", "old engine");
    // Held the way the loader holds a running program's files: shared for reading and
    // deleting (renaming), so it can be moved, but not replaced in place.
    Held held(install_.path() / "engine.dll", FILE_SHARE_READ | FILE_SHARE_DELETE);

    auto patcher = build();
    patcher->run();
    EXPECT_EQ(patcher->filesDone(), 1U) << console_.str();
    EXPECT_EQ(readFile(install_.path() / "engine.dll"), "new engine");
    EXPECT_EQ(held.read(), "old engine") << "the holder keeps its file";
    // The old file could not be deleted while it was held, so the patcher has renamed it into its
    // own temporary directory. The name keeps the original one as a part.
    const auto aside = tempEntries();
    ASSERT_EQ(aside.size(), 1U);
    EXPECT_EQ(aside[0].rfind("bmr-old-", 0), 0U) << aside[0];
    EXPECT_NE(aside[0].find("engine.dll"), std::string::npos) << aside[0];
    // The handle goes first, since an open file can keep its directory from being removed.
    held.release();
    patcher->deleteRun();
    EXPECT_FALSE(fs::exists(temp()));
}

TEST_F(WindowsPatchRun, APatchedFileInUseIsMovedAsideToo) {
    const fs::path fixtures = pathFromUtf8(required("BMR_WIN_PATCH_DIR"));
    const std::string oldContent = readFile(fixtures / "old.bin");
    const std::string newContent = readFile(fixtures / "new.bin");
    // The manifest offers both the full file and a patch from exactly the content installed below,
    // so either way would lead to the same result.
    serve({{"engine.dll", newContent}}, Patch{oldContent, readFile(fixtures / "patch.bsdiff")});
    writeFile(install_.path() / "engine.dll", oldContent);
    Held held(install_.path() / "engine.dll", FILE_SHARE_READ | FILE_SHARE_DELETE);

    auto patcher = build();
    patcher->run();
    EXPECT_EQ(patcher->filesDone(), 1U) << console_.str();
    // The finished file cannot tell a patch from a full download, so the console line has to show
    // that the patch was used.
    EXPECT_NE(console_.str().find("engine.dll: Patched file."), std::string::npos) << console_.str();
    EXPECT_EQ(sha1Hex(readFile(install_.path() / "engine.dll")), sha1Hex(newContent));
    EXPECT_EQ(held.read(), oldContent.substr(0, 256)) << "the holder keeps its file";
    const auto aside = tempEntries();
    ASSERT_EQ(aside.size(), 1U);
    EXPECT_EQ(aside[0].rfind("bmr-old-", 0), 0U) << aside[0];
    held.release();
    patcher->deleteRun();
}

TEST_F(WindowsPatchRun, AFileHeldWithoutDeleteSharingFailsAndStaysIntact) {
    serve({{"locked.bin", "new"}});
    writeFile(install_.path() / "locked.bin", "old");
    // Neither replacing nor renaming is possible then; the update fails and the file is whole.
    Held held(install_.path() / "locked.bin", FILE_SHARE_READ);
    auto patcher = build();
    // The failure is expected to stay inside the run: it returns normally, and the count of files
    // done tells that one was not updated.
    patcher->run();
    EXPECT_EQ(patcher->filesDone(), 0U) << console_.str();
    held.release();
    EXPECT_EQ(readFile(install_.path() / "locked.bin"), "old");
    patcher->deleteRun();
}

// A directory where the manifest has a file: replacing it fails with the reason Linux gives,
// and it is never moved aside into the temporary directory, whose clean-up would take it
// and everything in it.
TEST_F(WindowsPatchRun, ADirectoryWhereAFileBelongsStaysWithItsContent) {
    serve({{"game.bin", "new game"}});
    writeFile(install_.path() / "game.bin/save.dat", "the player's");
    auto patcher = build();
    patcher->run();
    EXPECT_EQ(patcher->filesDone(), 0U) << console_.str();
    EXPECT_NE(console_.str().find("game.bin: update failed: cannot move "), std::string::npos) << console_.str();
    EXPECT_NE(console_.str().find("game.bin: Is a directory"), std::string::npos) << console_.str();
    patcher->deleteRun();
    EXPECT_EQ(readFile(install_.path() / "game.bin/save.dat"), "the player's");
}

// An installed file in use is moved aside, and then neither can the new file take its
// place nor the old one go back: something took the name meanwhile (the seam puts a
// directory there). The old content is the only copy then: it leaves the temporary
// directory, which the run's clean-up empties, for ".kept", and the next run puts it back.
TEST_F(WindowsPatchRun, AFileThatCanGoNeitherForwardNorBackIsKeptForTheNextRun) {
    serve({{"engine.dll", "old engine"}});
    const fs::path target = install_.path() / "engine.dll";
    writeFile(target, "old engine");
    fs::create_directories(temp());
    TempFile fresh(temp());
    fresh.write("new engine");
    fresh.syncAndClose();
    platform::ReplaceOptions options;
    options.asideDirectory = temp();
    options.keepPath = install_.path() / ".kept/engine.dll";
    options.afterMoveAside = [&] { fs::create_directory(target); };
    {
        Held held(target, FILE_SHARE_READ | FILE_SHARE_DELETE);
        try {
            platform::replaceWith(fresh.path(), target, options);
            ADD_FAILURE() << "the new file took a directory's place";
        } catch (const FileError& e) {
            EXPECT_NE(std::string(e.what()).find("nor put the installed file back"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("it is kept as "), std::string::npos) << e.what();
        }
    }
    // Whatever took the name goes; the run's clean-up empties the temporary directory.
    fs::remove(target);
    platform::removeTree(temp());
    EXPECT_EQ(readFile(install_.path() / ".kept/engine.dll"), "old engine");

    auto patcher = build();
    patcher->run();
    EXPECT_EQ(patcher->filesDone(), 1U) << console_.str();
    EXPECT_NE(console_.str().find("engine.dll: Put back the copy an earlier run kept."), std::string::npos)
        << console_.str();
    EXPECT_NE(console_.str().find("engine.dll: File is up to date."), std::string::npos) << console_.str();
    EXPECT_EQ(readFile(target), "old engine");
    EXPECT_FALSE(fs::exists(install_.path() / ".kept"));
    patcher->deleteRun();
}

// The headless command's verdict on Windows: the same run, the exit status and the names
// it gives for files left behind.
TEST_F(WindowsPatchRun, PatchCommandExitsZeroWhenAllIsCurrentAndOneNamingWhatIsNot) {
    serve({{"game.bin", "new game"}, {"current.bin", "same"}});
    writeFile(install_.path() / "current.bin", "same");
    std::ostringstream out, err;
    EXPECT_EQ(patchcmd::runPatchCommand(settings_, {}, {out, err, false}), patchcmd::EXIT_ALL_CURRENT)
        << out.str() << err.str();
    EXPECT_NE(out.str().find("All 2 files are up to date."), std::string::npos) << out.str();
    EXPECT_EQ(readFile(install_.path() / "game.bin"), "new game");

    // The second manifest meets the installation left by the first call. game.bin has changed and
    // is served properly, while bad.bin is served with bytes that do not match its hash.
    serve({{"game.bin", "newer game"}, {"bad.bin", "good content"}}, std::nullopt, {{"bad.bin", "tampered"}});
    std::ostringstream out2, err2;
    EXPECT_EQ(patchcmd::runPatchCommand(settings_, {}, {out2, err2, false}), patchcmd::EXIT_FILES_NOT_CURRENT)
        << out2.str() << err2.str();
    EXPECT_NE(err2.str().find("not brought up to date: bad.bin\n"), std::string::npos) << err2.str();
    // Files that did succeed must not be named among the failures, even when the run as a whole
    // did not.
    EXPECT_EQ(err2.str().find("game.bin"), std::string::npos) << err2.str();
    EXPECT_EQ(readFile(install_.path() / "game.bin"), "newer game");
    EXPECT_EQ(readFile(install_.path() / "bad.bin"), "(missing)") << "nothing unverified is installed";
}

struct ProgramRun {
    DWORD exitCode = 0;
    std::string output;  // standard output and standard error together
};

// Starts program with the UTF-16 arguments, its output into a file, and waits.
ProgramRun runProgram(const fs::path& program, const std::wstring& arguments) {
    const test::TempDir dir;
    const fs::path outputFile = dir.path() / "output.txt";
    // The child can write to the file because two things come together: the handle is marked
    // inheritable here, and CreateProcessW is told to pass inheritable handles on.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE output = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        throw std::runtime_error(win::lastErrorText("cannot create the output file"));
    }
    // Held in a string of its own because CreateProcessW may write into the command line it is
    // given. The quotes keep a program path with spaces together as the first argument.
    std::wstring command = L"\"" + program.wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &startup, &process);
    // The child has its own copy by now, so this one is closed whether the start succeeded or not,
    // before the throw below could leak it.
    CloseHandle(output);
    if (!started) {
        throw std::runtime_error(win::lastErrorText("cannot start " + utf8Of(program)));
    }
    ProgramRun run;
    // Waits five minutes at most, so a hanging program fails the test instead of stopping the
    // whole run.
    const DWORD waited = WaitForSingleObject(process.hProcess, 300000);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 99);
        // Replaces the "still active" value that GetExitCodeProcess gives for a running process.
        // No case expects 99, so a timeout shows as a wrong exit code.
        run.exitCode = 99;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Read after the process has ended, when its output is complete, and before dir removes the
    // file on return.
    run.output = readFile(outputFile);
    return run;
}

// blimmerton-patch.exe takes its arguments from the UTF-16 command line: names the narrow
// code page cannot hold arrive whole, and no failure ends it other than with its own
// exit statuses. Its compiled-in mirrors cannot be reached from here, so a run ends with 2.
TEST(WindowsPatchCommand, ReadsItsArgumentsAsUtf16) {
    const fs::path program = pathFromUtf8(required("BMR_WIN_PATCH_EXE"));
    const InstallDir parent;
    const std::string omega = "\xce\xa9";
    const std::wstring base = (parent.path() / pathFromUtf8(std::string(kInstallName) + " " + omega)).wstring();
    struct Case {
        const char* name;
        std::wstring arguments;
        DWORD exitCode;
        std::string said;
    };
    // The first two rows give the same directory as a separate argument and joined with an equals
    // sign. Its name contains spaces, hence the quotes, which in the joined form enclose the
    // option as well. The last row expects the argument to be echoed in UTF-8.
    const Case cases[] = {
        {"base", L"--base \"" + base + L"\"", 2, "the patch run could not be built"},
        {"baseJoined", L"\"--base=" + base + L"\"", 2, "the patch run could not be built"},
        {"unknownArgument", L"--bl\u00f6mm\u03a9", 2, "unknown argument: --bl\xc3\xb6mm" + omega},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runProgram(program, c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
        // libstdc++ prints these words when an exception leaves main uncaught, which the exit code
        // alone might not reveal.
        EXPECT_EQ(run.output.find("terminate called"), std::string::npos) << run.output;
    }
}

TEST(WindowsFileOps, MoveAsideKeepsTheTargetWholeWhenItCannotBeMoved) {
    InstallDir dir;
    fs::create_directories(dir.path() / ".temp");
    writeFile(dir.path() / "a.bin", "old");
    TempFile fresh(dir.path() / ".temp");
    fresh.write("new");
    fresh.syncAndClose();
    {
        // Shared for reading alone, the target can neither be replaced nor renamed, so both ways
        // of installing are closed.
        Held held(dir.path() / "a.bin", FILE_SHARE_READ);
        EXPECT_THROW(installAtomically(fresh.path(), dir.path() / "a.bin"), FileError);
    }
    EXPECT_EQ(readFile(dir.path() / "a.bin"), "old");
    // The same new file is used again: the failed attempt must have left it in place as well as
    // the target.
    installAtomically(fresh.path(), dir.path() / "a.bin");
    fresh.release();
    EXPECT_EQ(readFile(dir.path() / "a.bin"), "new");
}

// Wine cannot make a junction (mklink /J fails there), so a real directory stands in for one
// through the walk's seam: attributes that say reparse point make it a link, which is never
// entered, so what lies behind it survives; and the link itself is removed through its own
// handle.
TEST(WindowsTreeRemoval, AReparsePointInTheTemporaryDirectoryIsRemovedNotEntered) {
    InstallDir dir;
    const fs::path temp = dir.path() / ".temp";
    const fs::path nested = temp / pathFromUtf8("d\xc3\xa9j\xc3\xa0");
    const fs::path full = nested / "junction";  // its content stands for the junction's target
    const fs::path empty = temp / "junction";   // nothing behind it: the link alone
    writeFile(full / "save.dat", "keep me");
    writeFile(temp / "bmr-partial", "garbage");
    fs::create_directories(empty);
    platform::WalkHooks hooks;
    hooks.kindOf = [&](const fs::path& path, platform::EntryKind seen) {
        return path == full || path == empty
                   ? platform::kindFromWindowsAttributes(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)
                   : seen;
    };
    EXPECT_EQ(platform::inspectEntry(temp), platform::EntryKind::Directory);
    EXPECT_FALSE(platform::removeTree(temp, hooks)) << "the stand-in with content cannot go as a link";
    EXPECT_EQ(readFile(full / "save.dat"), "keep me");
    EXPECT_FALSE(fs::exists(temp / "bmr-partial"));
    EXPECT_FALSE(fs::exists(empty)) << "removed as a link";
}

// A link at link to the directory target, made the way the system allows: a junction on
// Windows. Wine refuses to make junctions and symbolic links, but lists a Unix symbolic
// link to a directory as a reparse point, and ln started from here makes one.
bool makeJunction(const fs::path& link, const fs::path& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) {
        return false;
    }
    const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
    const auto bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    // The mount-point layout: tag, lengths, then the substitute and (empty) print names.
    std::vector<unsigned char> buffer(16 + bytes + 2 * sizeof(wchar_t), 0);
    const auto put32 = [&](std::size_t at, DWORD v) { std::memcpy(buffer.data() + at, &v, sizeof v); };
    const auto put16 = [&](std::size_t at, WORD v) { std::memcpy(buffer.data() + at, &v, sizeof v); };
    put32(0, IO_REPARSE_TAG_MOUNT_POINT);
    put16(4, static_cast<WORD>(buffer.size() - 8));
    put16(8, 0);
    put16(10, bytes);
    put16(12, static_cast<WORD>(bytes + sizeof(wchar_t)));
    put16(14, 0);
    std::memcpy(buffer.data() + 16, substitute.data(), bytes);
    const HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    DWORD returned = 0;
    const bool made = h != INVALID_HANDLE_VALUE &&
                      DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      nullptr, 0, &returned, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
    }
    if (!made) {
        RemoveDirectoryW(link.c_str());
    }
    return made;
}

std::optional<std::string> unixPathOf(const fs::path& path) {
    using ToUnix = char* (*)(const wchar_t*);
    const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* unix = toUnix != nullptr ? toUnix(fs::absolute(path).c_str()) : nullptr;
    if (unix == nullptr) {
        return std::nullopt;
    }
    std::string text = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return text;
}

bool makeLink(const fs::path& link, const fs::path& target) {
    if (makeJunction(link, target)) {
        return true;
    }
    const auto from = unixPathOf(link), to = unixPathOf(target);
    if (!from || !to) {
        return false;
    }
    std::wstring command = L"ln -s \"" + pathFromUtf8(*to).wstring() + L"\" \"" + pathFromUtf8(*from).wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Wine gives no handle to wait on for a Unix program: the link's appearance is the sign.
    for (int i = 0; i < 600; ++i) {
        if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
            return true;
        }
        Sleep(100);
    }
    return false;
}

// Another account that can write the installation swaps a directory of the temporary
// directory for a link to a directory outside, just before the walk enters it (the seam
// stands for that moment): what lies outside survives.
TEST(WindowsTreeRemoval, ADirectorySwappedForALinkMidWalkIsNotFollowed) {
    InstallDir dir;
    const fs::path outside = dir.path() / "precious";
    writeFile(outside / "save.dat", "keep me");
    writeFile(outside / "sub/more.dat", "keep me too");
    const fs::path temp = dir.path() / ".temp";
    for (int i = 0; i < 5; ++i) {
        writeFile(temp / "d" / ("f" + std::to_string(i)), "garbage");
    }
    writeFile(temp / "bmr-partial", "garbage");
    bool swapped = false;
    platform::WalkHooks hooks;
    hooks.beforeEntering = [&](const fs::path& path) {
        if (path == temp / "d" && !swapped) {
            fs::rename(temp / "d", dir.path() / "moved-away");
            swapped = makeLink(temp / "d", outside);
        }
    };
    platform::removeTree(temp, hooks);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(readFile(outside / "save.dat"), "keep me");
    EXPECT_EQ(readFile(outside / "sub/more.dat"), "keep me too");
    EXPECT_FALSE(fs::exists(temp / "bmr-partial"));
}

// Links already in the temporary directory, to a directory with content and to an empty
// one: each target survives. Wine deletes what a Unix link leads to when a program deletes
// the link (through any call, by handle too), so there the links stay, untouched. (A Unix
// link to a file Wine shows as that very file, to the listing and to a handle alike: no
// Windows program can tell it apart there, so it has no row.)
TEST(WindowsTreeRemoval, ALinkInTheTemporaryDirectoryLeavesItsTargetWhole) {
    InstallDir dir;
    const fs::path outside = dir.path() / "precious";
    writeFile(outside / "full/save.dat", "keep me");
    fs::create_directories(outside / "empty");
    const fs::path temp = dir.path() / ".temp";
    writeFile(temp / "bmr-partial", "garbage");
    ASSERT_TRUE(makeLink(temp / "full", outside / "full"));
    ASSERT_TRUE(makeLink(temp / "empty", outside / "empty"));
    platform::removeTree(temp);
    EXPECT_EQ(readFile(outside / "full/save.dat"), "keep me");
    EXPECT_TRUE(fs::is_directory(outside / "empty"));
    EXPECT_FALSE(fs::exists(temp / "bmr-partial"));
}

// The access list of a file: whether it names anyone but the current user and the system
// account (which reads every file anyway; Wine reports it for every file it maps to a
// private Unix mode).
bool onlyTheUserMayAccess(const fs::path& file) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
        // A failed query counts as access for others, so the test fails instead of passing on
        // missing information.
        return false;
    }
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    // Holds a TOKEN_USER with the account's SID behind it. A SID has at most 68 bytes, so 256 are
    // enough.
    unsigned char buffer[256];
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    const PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    PSID system = nullptr;
    ConvertStringSidToSidW(L"S-1-5-18", &system);
    // A file without an access list is open to everyone, and an empty list lets nobody in, not
    // even the user. Neither is the state wanted here, so both start as false.
    bool onlyUser = dacl != nullptr && dacl->AceCount > 0;
    for (WORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        GetAce(dacl, i, &ace);
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // The SID is stored inside the entry itself, and SidStart is its first part, so the
        // address of that member is the address of the SID.
        const auto sid = reinterpret_cast<PSID>(&allowed->SidStart);
        // The type is compared first, because other kinds of entry may be laid out differently and
        // their SID must not be read from this place. One entry that does not fit settles the
        // result.
        onlyUser = onlyUser && allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
                   (EqualSid(sid, user) || EqualSid(sid, system));
    }
    LocalFree(system);
    // dacl points into this block, so it can be freed only after the loop.
    LocalFree(descriptor);
    return onlyUser;
}

// Gives owner and access list in the SDDL text form for the message of a failed check. LocalFree
// accepts null, so a failed conversion needs no branch of its own.
std::string securityText(const fs::path& file) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return "no security information";
    }
    wchar_t* text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                         DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &text,
                                                         nullptr);
    std::string out = text != nullptr ? win::narrow(text) : "?";
    LocalFree(text);
    LocalFree(descriptor);
    return out;
}

TEST(WindowsSavedLogins, UsersFileAndCredentialManagerInANonAsciiDirectory) {
    InstallDir dir;
    const std::string users = utf8Of(dir.path() / ".users");
    auto credentials = loadPlatformCredentialStore();
    std::ostringstream console;
    SavedLoginsStore store(users, credentials.get(), console);
    // The Credential Manager belongs to the user and not to the test's directory. The process id
    // keeps runs apart there, and the entry goes through remove_login() below, not with the
    // directory.
    const std::string player = "spieler-\xc3\xb6-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(store.save_login(player, "cookie-1"));
    EXPECT_TRUE(store.usesCredentialStore()) << console.str();
    EXPECT_EQ(store.get_cookie_for_login(player), std::optional<std::string>("cookie-1"));
    ASSERT_TRUE(fs::exists(dir.path() / ".users"));
    EXPECT_TRUE(onlyTheUserMayAccess(dir.path() / ".users")) << securityText(dir.path() / ".users");
    // Meaningful because the file is known to exist from the assertion above; the text that stands
    // for a missing file would not contain the cookie either.
    EXPECT_EQ(readFile(dir.path() / ".users").find("cookie-1"), std::string::npos) << "the cookie is in the store";

    // The entry is an ordinary generic credential other tools can see.
    PCREDENTIALW entry = nullptr;
    ASSERT_TRUE(CredReadW(win::widen(player + "@blimmerton").c_str(), CRED_TYPE_GENERIC, 0, &entry));
    // The blob is counted bytes without a terminating zero, so its size has to be passed along.
    // The comparison also shows that the cookie is stored as plain UTF-8 and not as UTF-16.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry->CredentialBlob), entry->CredentialBlobSize), "cookie-1");
    CredFree(entry);

    // A second store on the same file (another launcher) sees the update, then the removal.
    ASSERT_TRUE(store.save_login(player, "cookie-2"));
    SavedLoginsStore other(users, credentials.get(), console);
    EXPECT_EQ(other.get_cookie_for_login(player), std::optional<std::string>("cookie-2"));
    ASSERT_TRUE(other.remove_login(player));
    // Removed through the second store and looked up in the credentials directly, so the entry
    // itself is gone and not just the name in the file.
    EXPECT_EQ(credentials->read("blimmerton", player), std::nullopt);
    std::size_t temporaries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        // Names like ".users.x" count, but ".users" itself lacks the second dot and the lock file
        // may stay. The condition adds 0 or 1.
        temporaries += utf8Of(e.path().filename()).rfind(".users.", 0) == 0 &&
                       e.path().filename() != L".users.lock";
    }
    EXPECT_EQ(temporaries, 0U) << "no temporary file is left behind";
}

// Two launcher processes saving into one file at once: LockFileEx keeps every name.
TEST(WindowsSavedLogins, ConcurrentSavesFromTwoProcessesKeepEveryName) {
    constexpr int count = 100;
    // An ASCII directory: the saver reads its arguments in the narrow code page.
    const test::TempDir dir;
    const fs::path users = dir.path() / ".users";
    // The saver is expected beside the test program, wherever that was started from.
    const fs::path saver = pathFromUtf8(platform::executableDir()) / "savedlogins_saver.exe";
    std::vector<PROCESS_INFORMATION> savers;
    for (const char* prefix : {"a", "b"}) {
        std::wstring command =
            L"\"" + saver.wstring() + L"\" \"" + users.wstring() + L"\" " + win::widen(prefix) + L" " + std::to_wstring(count);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // With no program name given, Windows takes it from the first quoted part of the command
        // line.
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process)) {
            ADD_FAILURE() << win::lastErrorText("cannot start the saver");
            break;  // the one already started is still waited for below
        }
        savers.push_back(process);
    }
    for (const auto& process : savers) {
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0);
        // Starts as a failure, so an exit code that could not be read does not pass for success.
        DWORD code = 1;
        GetExitCodeProcess(process.hProcess, &code);
        EXPECT_EQ(code, 0U);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    // Comes after the loop on purpose: stopping earlier would leave a saver running while its
    // directory is being deleted.
    ASSERT_EQ(savers.size(), 2U);
    std::ostringstream console;
    // Reads without a credential store, so the result comes from the file alone.
    const SavedLogins logins = SavedLoginsStore(utf8Of(users), nullptr, console).get_saved_logins();
    // The savers use different prefixes, so 2 * 100 = 200 distinct names are due. If one process
    // wrote back a list it had read before the other's save, names would be lost here.
    EXPECT_EQ(logins.pairs.size(), 2U * count) << console.str();
    for (const char* prefix : {"a", "b"}) {
        for (int i = 0; i < count; ++i) {
            EXPECT_TRUE(logins.pairs.contains(prefix + std::to_string(i))) << prefix << i;
        }
    }
}

// LockFileEx's lock goes with its holder however it ends: a run killed in the middle never
// keeps the next one waiting.
TEST(WindowsRunLock, AKilledHolderLeavesTheInstallationFree) {
    const test::TempDir dir;
    const fs::path path = dir.path() / ".patch.lock";
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE held = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(held, nullptr);
    const fs::path holder = pathFromUtf8(platform::executableDir()) / "lock_holder.exe";
    std::wstring command = L"\"" + holder.wstring() + L"\" \"" + path.wstring() + L"\" " +
                           std::to_wstring(reinterpret_cast<std::uintptr_t>(held));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        << win::lastErrorText("cannot start the holder");
    const HANDLE either[] = {held, process.hProcess};
    // A generous limit only against a hang: the holder signals or ends.
    EXPECT_EQ(WaitForMultipleObjects(2, either, FALSE, 120000), WAIT_OBJECT_0) << "the holder ended before it held the lock";

    auto other = platform::LockFile::open(path);
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(other->tryLock());
    EXPECT_EQ(other->holder(), static_cast<unsigned long>(process.dwProcessId));
    EXPECT_FALSE(platform::LockFile::open(path)->tryLock());

    TerminateProcess(process.hProcess, 9);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(held);
    EXPECT_TRUE(other->tryLock());
    // And a run on a free installation takes it at once.
    other.reset();
    EXPECT_NO_THROW(RunLock(dir.path(), false, {}));
}

TEST(WindowsGameProcess, EnvironmentBlockIsSortedByNameWithoutCase) {
    // Names are compared in upper case, as the order of the last two shows: in BMR_GAMESERVER the
    // M (0x4D) comes before the underscore (0x5F) of b_lower, while a lower-case m (0x6D) would
    // come after it. The drive entry leads because "=" (0x3D) is below the letters.
    const std::wstring block = environmentBlock({"b_lower=1", "A_UPPER=2", "=C:=C:\\x", "BMR_GAMESERVER=\xc3\xb6", "a=3"});
    // The zeros are added as single characters, since a literal with zeros inside would be cut at
    // the first one. The extra zero at the end closes the block.
    const std::wstring expected = std::wstring(L"=C:=C:\\x") + L'\0' + L"a=3" + L'\0' + L"A_UPPER=2" + L'\0' +
                                  L"BMR_GAMESERVER=\u00f6" + L'\0' + L"b_lower=1" + L'\0' + L'\0';
    EXPECT_EQ(block, expected);
}

// The parameter is the exit code the game is told to end with, unsigned and 32 bits wide as in
// Windows.
class WindowsGameStart : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(WindowsGameStart, StartsInANonAsciiDirectoryAndReportsTheExitCode) {
    InstallDir dir;
    fs::copy_file(pathFromUtf8(platform::executableDir()) / "BMREngine64.exe", dir.path() / "BMREngine64.exe");
    // An inheritable handle the game must not receive.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);

    // Inherited under other spellings of the game's names, which Windows takes for the same.
    const auto environment =
        game::environmentWith({"ZZ_LAST=1", "aa_first=2", "bmr_playcookie=stale", "Bmr_PersistCookie=1"},
                              {{"BMR_PLAYCOOKIE", "c\xc3\xb6okie"},
                               {"BMR_TEST_EXIT", std::to_string(GetParam())},
                               {"BMR_TEST_HANDLE", std::to_string(reinterpret_cast<std::uintptr_t>(event))}},
                              {"BMR_PERSISTCOOKIE"});
    const auto game = startGame(GameLaunch{"./BMREngine64", dir.utf8(), environment});
    std::optional<std::int64_t> code;
    for (int i = 0; i < 600 && !code; ++i) {
        code = game->poll();
        if (!code) {
            Sleep(50);  // the launcher polls too; there is nothing to wait on through the interface
        }
    }
    CloseHandle(event);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, static_cast<std::int64_t>(GetParam()));

    const std::string report = readFile(dir.path() / "engine-report.txt");
    EXPECT_NE(report.find("handle absent"), std::string::npos) << report;
    EXPECT_NE(report.find("env BMR_PLAYCOOKIE=c\xc3\xb6okie"), std::string::npos) << report;
    EXPECT_EQ(report.find("stale"), std::string::npos) << report;
    EXPECT_EQ(report.find("PersistCookie"), std::string::npos) << report;
    EXPECT_NE(report.find("cwd " + dir.utf8()), std::string::npos) << report;
    const auto first = report.find("env aa_first=2");
    const auto cookie = report.find("env BMR_PLAYCOOKIE");
    const auto last = report.find("env ZZ_LAST=1");
    EXPECT_TRUE(first < cookie && cookie < last) << report;
}

INSTANTIATE_TEST_SUITE_P(ExitCodes, WindowsGameStart, ::testing::Values(0u, 19u, 3u, 0xC0000005u));

}  // namespace
}  // namespace bmr
