// update() over real mirrors: nginx serves what bzip2 and bsdiff made, a scripted
// server plays the mirror that breaks off, lacks files or serves the wrong content.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "PatcherTestSupport.h"
#include "patcher/DiskReserve.h"
#include "patcher/Patcher.h"
#include "patcher/PatcherErrors.h"

namespace bmr::test {
namespace {

// OLD is 30028 bytes and NEW is 40031. Their long runs of one letter make the bzip2 copies tiny,
// so there is a wide gap between what a download needs and what its inflated content needs. The
// disk-space rows of the table rest on that gap.
const std::string OLD = std::string(30000, 'o') + "old content of the game file";
const std::string NEW = std::string(20000, 'n') + "new content, somewhat different" + std::string(20000, 'x');
const std::string OTHER = "something else entirely";

// Cut, WrongContent and NoPatch are path prefixes on the one scripted server. NoPatch serves the
// full copy, but no handler is registered for a patch below its prefix, so a patch request there
// fails.
enum class Mirror { Nginx, Cut, WrongContent, NoPatch, Dead };
// What update() itself must do: return for Ok, or throw the exception type paired with the value
// in the switch below. A patch that fails on the way still counts as Ok if the fresh download then
// succeeds.
enum class Outcome { Ok, HashMismatch, Transport, NoMirror, DiskFull };

struct Case {
    const char* label;
    std::string name;
    std::optional<std::string> installed;     // nullopt: no file at loc
    std::vector<Mirror> mirrors;
    std::string patchFor;                      // content whose digest gets a patch ("" for none)
    std::string patchFile;                     // "good.patch" or "bad.patch"
    Outcome outcome;
    std::string finalContent;
    std::vector<std::string> linesPresent;
    std::vector<std::string> linesAbsent;
    // Bytes the installation's volume has above its reserve; 0 for the real disk.
    std::uint64_t headroom = 0;
    // The installed file's mode; an unusual one, so that an update that loses it shows.
    unsigned installedMode = 0750;
    // The installed content lies outside the installation, and the file's path is a link to it.
    bool installedThroughLink = false;
    // A copy an earlier run kept in ".kept" when it could neither replace the file nor put
    // it back (Windows).
    std::optional<std::string> kept = std::nullopt;
};

// The new file keeps what the installed one allowed, but never a bit that lets others write
// it or run it as its owner; a link at the target passes nothing of what it leads to.
unsigned expectedMode(const Case& c) {
    if (!c.installed || c.installedThroughLink) {
        return 0644;
    }
    return c.installedMode & 0755;
}

bool hasLine(const std::string& console, const std::string& fragment) {
    return console.find(fragment) != std::string::npos;
}

class ManagedFileUpdate : public ::testing::TestWithParam<Case> {};

TEST_P(ManagedFileUpdate, BringsTheFileUpToDate) {
    const Case& c = GetParam();
    TempDir install;
    TempDir root;
    const std::string fullCopy = bzip2(NEW);
    writeFile(root.path() / "m/new.bz2", fullCopy);
    writeFile(root.path() / "m/p/good.patch", bsdiffPatch(OLD, NEW));
    // A well-formed patch whose result is not the manifest's content.
    const std::string badPatch = bsdiffPatch(OLD, OTHER);
    writeFile(root.path() / "m/p/bad.patch", badPatch);
    Nginx nginx(root.path());

    ScriptedServer scripted;
    const std::string wrongCopy = bzip2(OTHER + std::string(50000, 'w'));
    scripted.server().Get("/cut/new.bz2", [&](const httplib::Request&, httplib::Response& res) {
        // Announces the whole copy, sends half, then hangs up.
        res.set_content_provider(fullCopy.size(), "application/octet-stream",
                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset >= fullCopy.size() / 2) {
                                         return false;
                                     }
                                     sink.write(fullCopy.data(), fullCopy.size() / 2);
                                     return true;
                                 });
    });
    scripted.server().Get("/wrong/new.bz2", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(wrongCopy, "application/octet-stream");
    });
    scripted.server().Get("/nopatch/new.bz2", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(fullCopy, "application/octet-stream");
    });
    scripted.start();

    std::vector<std::string> mirrorUrls;
    for (Mirror m : c.mirrors) {
        switch (m) {
            case Mirror::Nginx: mirrorUrls.push_back(nginx.url() + "/m/"); break;
            case Mirror::Cut: mirrorUrls.push_back(scripted.url() + "/cut/"); break;
            case Mirror::WrongContent: mirrorUrls.push_back(scripted.url() + "/wrong/"); break;
            case Mirror::NoPatch: mirrorUrls.push_back(scripted.url() + "/nopatch/"); break;
            case Mirror::Dead: mirrorUrls.push_back("http://127.0.0.1:" + std::to_string(deadPort()) + "/m/"); break;
        }
    }
    nlohmann::ordered_json patches = nlohmann::ordered_json::object();
    if (!c.patchFor.empty()) {
        const std::string patchBody = readFile(root.path() / "m/p" / c.patchFile);
        TempDir scratch;
        writeFile(scratch.path() / "p.bz2", patchBody);
        runProgram({"bzip2", "-dc", (scratch.path() / "p.bz2").string()}, scratch.path() / "p");
        patches[sha1Hex(c.patchFor)] = {{"filename", "p/" + c.patchFile},
                                        {"patchHash", sha1Hex(readFile(scratch.path() / "p"))},
                                        {"compPatchHash", sha1Hex(patchBody)}};
    }
    nlohmann::ordered_json manifest = {{c.name,
                                        {{"only", {"linux"}},
                                         {"hash", sha1Hex(NEW)},
                                         {"dl", "new.bz2"},
                                         {"compHash", sha1Hex(fullCopy)},
                                         {"patches", patches}}}};
    writeFile(root.path() / "api/mirrors", nlohmann::ordered_json(mirrorUrls).dump());
    writeFile(root.path() / "content/patchmanifest.txt", manifest.dump());
    TempDir outside;
    const fs::path linkTarget = outside.path() / "passwd";
    if (c.installed) {
        const fs::path content = c.installedThroughLink ? linkTarget : install.path() / c.name;
        writeFile(content, *c.installed);
        fs::permissions(content, static_cast<fs::perms>(c.installedMode));
        if (c.installedThroughLink) {
            fs::create_symlink(linkTarget, install.path() / c.name);
        }
    }
    const fs::path kept = install.path() / ".kept" / c.name;
    if (c.kept) {
        writeFile(kept, *c.kept);
    }

    const Settings settings = loopbackSettings(loopbackEndpoints(nginx.url(), nginx.url(), nginx.url()), install.path());
    MessageQueue queue;
    std::ostringstream console;
    PatcherEnvironment env;
    env.console = &console;
    env.threads = 1;
    if (c.headroom > 0) {
        const std::uint64_t total = std::uint64_t{10} << 30;
        env.volumeSpace = [&c, total](const fs::path&) {
            return VolumeSpace{DISK_RESERVE + c.headroom, total};
        };
    }
    Patcher patcher(queue, settings, env);
    ASSERT_EQ(patcher.files().size(), 1U);
    ManagedFile& file = *patcher.files().front();
    const auto logBeforeUpdate = nginx.accessLog().size();

    switch (c.outcome) {
        case Outcome::Ok: EXPECT_NO_THROW(file.update()); break;
        case Outcome::HashMismatch: EXPECT_THROW(file.update(), HashMismatchException); break;
        case Outcome::Transport: EXPECT_THROW(file.update(), TransportError); break;
        case Outcome::NoMirror: EXPECT_THROW(file.update(), NoMirrorLeftError); break;
        case Outcome::DiskFull: EXPECT_THROW(file.update(), DiskFullError); break;
    }
    const std::string out = console.str();
    SCOPED_TRACE(out);
    if (c.outcome == Outcome::Ok && fs::exists(install.path() / c.name)) {
        // An update keeps the installed file's mode; a new file gets the ordinary one.
        struct stat st {};
        ASSERT_EQ(::lstat((install.path() / c.name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, expectedMode(c)) << std::oct << (st.st_mode & 07777);
    }
    if (c.installedThroughLink) {
        // What the link led to is no game file: it keeps its content and its mode.
        EXPECT_EQ(readFile(linkTarget), *c.installed);
        EXPECT_EQ(static_cast<unsigned>(fs::status(linkTarget).permissions()), c.installedMode);
    }
    if (c.finalContent.empty()) {
        EXPECT_FALSE(fs::exists(install.path() / c.name));
    } else {
        EXPECT_EQ(readFile(install.path() / c.name), c.finalContent);
    }
    for (const auto& line : c.linesPresent) {
        EXPECT_TRUE(hasLine(out, line)) << line;
    }
    for (const auto& line : c.linesAbsent) {
        EXPECT_FALSE(hasLine(out, line)) << line;
    }
    if (c.outcome == Outcome::Ok) {
        EXPECT_FALSE(hasLine(out, "update failed")) << "a file that was brought up to date";
    }
    if (c.outcome == Outcome::Ok) {
        EXPECT_FALSE(fs::exists(install.path() / ".kept")) << "a current file needs no kept copy";
    }
    const std::string label = c.label;
    // Whatever happened, no partial download is left behind; a file that needed no
    // writing made no ".temp" at all.
    const fs::path temp = install.path() / ".temp";
    EXPECT_TRUE(!fs::exists(temp) || fs::is_empty(temp));
    const bool wrote = label != "current" && label != "keptCopyIsPutBack";
    EXPECT_EQ(fs::exists(temp), c.outcome != Outcome::NoMirror && wrote);

    const auto requestsDuringUpdate = nginx.accessLog().size() - logBeforeUpdate;
    if (label == "current" || label == "keptCopyIsPutBack") {
        EXPECT_EQ(requestsDuringUpdate, 0U);
        EXPECT_EQ(file.downloaded(), file.size());
        EXPECT_EQ(file.size(), static_cast<std::int64_t>(fullCopy.size()));
    } else if (label == "patched") {
        EXPECT_EQ(file.downloaded(), file.size());
    } else if (label == "cutThenSecond") {
        // nginx continues where the broken mirror stopped: each byte of the copy came once.
        EXPECT_EQ(file.downloaded(), static_cast<std::int64_t>(fullCopy.size()));
        EXPECT_TRUE(hasLine(out, "game.bin: resuming at " + std::to_string(fullCopy.size() / 2) + " bytes from " +
                                     nginx.url() + "/m/"));
        EXPECT_EQ(patcher.mirrorsCopy(), std::vector<std::string>{nginx.url() + "/m/"});
    } else if (label == "wrongFullCopy" || label == "tooLargeForTheDisk") {
        EXPECT_EQ(requestsDuringUpdate, 0U) << "the second mirror must not be tried";
    } else if (label == "patchMirrorFails") {
        EXPECT_EQ(patcher.mirrorsCopy().size(), 2U) << "the patch mirror stays listed";
        EXPECT_EQ(requestsDuringUpdate, 0U) << "no full download after a failed patch download";
    } else if (label == "twoLevels") {
        EXPECT_TRUE(fs::is_directory(install.path() / "data/maps"));
    }
}

// Follows the mirror's URL in the output. Rows list it as present when a mirror must be dropped
// and as absent when the failure must not be blamed on one.
const std::string mirrorLine = "failed integrity checks, removing... ";
const std::string failedLine = "game.bin: update failed: ";

INSTANTIATE_TEST_SUITE_P(
    Table, ManagedFileUpdate,
    ::testing::Values(
        Case{"current", "game.bin", NEW, {Mirror::Nginx}, "", "", Outcome::Ok, NEW,
             {"game.bin: Requesting HEAD...", "game.bin: File is up to date."}, {"Downloaded"}},
        Case{"twoLevels", "data/maps/level1.bin", std::nullopt, {Mirror::Nginx}, "", "", Outcome::Ok, NEW,
             {"data/maps/level1.bin: File did not exist, downloading fresh...", "data/maps/level1.bin: Downloaded fresh."},
             {}},
        Case{"noPatchForDigest", "game.bin", OTHER, {Mirror::Nginx}, OLD, "good.patch", Outcome::Ok, NEW,
             {"game.bin: No patch found! Downloading fresh...", "game.bin: Downloaded fresh."}, {"Patch located"}},
        Case{"patched", "game.bin", OLD, {Mirror::Nginx}, OLD, "good.patch", Outcome::Ok, NEW,
             {"game.bin: Patch located! Patching...", "game.bin: Patched file."}, {"Downloaded fresh."}},
        Case{"patchResultWrong", "game.bin", OLD, {Mirror::Nginx}, OLD, "bad.patch", Outcome::Ok, NEW,
             {"game.bin: Hash mismatch, expected " + sha1Hex(NEW) + ", got " + sha1Hex(OTHER),
              "game.bin: Patching failed! Downloading fresh..."},
             {"Downloaded fresh.", "Patched file."}},
        Case{"wrongFullCopy", "game.bin", OLD, {Mirror::WrongContent, Mirror::Nginx}, "", "", Outcome::HashMismatch,
             OLD,
             {"game.bin: No patch found! Downloading fresh...", "game.bin: Hash mismatch, expected ",
              failedLine + "downloaded content of game.bin has the wrong digest"},
             {"Downloaded fresh.", mirrorLine}},
        Case{"cutThenSecond", "game.bin", std::nullopt, {Mirror::Cut, Mirror::Nginx}, "", "", Outcome::Ok, NEW,
             {"/cut/ " + mirrorLine, "game.bin: Downloaded fresh."}, {}},
        Case{"patchMirrorFails", "game.bin", OLD, {Mirror::NoPatch, Mirror::Nginx}, OLD, "good.patch",
             Outcome::Transport, OLD, {"game.bin: Patch located! Patching...", failedLine},
             {"Downloading fresh", "Patched file.", mirrorLine}},
        Case{"noMirrorLeft", "game.bin", std::nullopt, {Mirror::Dead}, "", "", Outcome::NoMirror, "",
             {mirrorLine, "game.bin: File did not exist, downloading fresh...", failedLine + "no mirror left"},
             {"Downloaded fresh."}},
        // A mirror's bzip2 stream can inflate far beyond its size: writing stops at the disk reserve.
        Case{"diskFullFresh", "game.bin", OLD, {Mirror::Nginx}, "", "", Outcome::DiskFull, OLD,
             {failedLine + "the disk is full"}, {"Downloaded fresh.", mirrorLine}, 16000},
        Case{"diskFullPatch", "game.bin", OLD, {Mirror::Nginx}, OLD, "good.patch", Outcome::DiskFull, OLD,
             {"game.bin: Patch located! Patching...", failedLine + "the disk is full"},
             {"Downloading fresh", "Patched file."}, 16000},
        // Less room than even the compressed copy: the file fails before its download.
        Case{"tooLargeForTheDisk", "game.bin", OLD, {Mirror::Nginx}, "", "", Outcome::DiskFull, OLD,
             {failedLine + "the disk is full: this needs at least 1 KiB (the compressed download"},
             {"Downloaded fresh.", mirrorLine}, 50},
        // A run as root must not install the mirror's content as a setuid program, nor one
        // that other accounts may rewrite.
        Case{"setuidAndWorldWritable", "game.bin", OTHER, {Mirror::Nginx}, "", "", Outcome::Ok, NEW,
             {"game.bin: Downloaded fresh."}, {}, 0, 07777},
        Case{"linkToASetuidFile", "game.bin", OTHER, {Mirror::Nginx}, "", "", Outcome::Ok, NEW,
             {"game.bin: Downloaded fresh."}, {}, 0, 04755, true},
        // What an earlier run kept of the file goes back before the file is looked at; a
        // copy kept for a file that is there again is removed once the file is current.
        Case{"keptCopyIsPutBack", "data/game.bin", std::nullopt, {Mirror::Nginx}, "", "", Outcome::Ok, NEW,
             {"data/game.bin: Put back the copy an earlier run kept.", "data/game.bin: File is up to date."},
             {"did not exist", "Downloaded"}, 0, 0750, false, NEW},
        Case{"keptCopyIsPatched", "game.bin", std::nullopt, {Mirror::Nginx}, OLD, "good.patch", Outcome::Ok, NEW,
             {"game.bin: Put back the copy an earlier run kept.", "game.bin: Patched file."}, {"Downloaded"}, 0,
             0750, false, OLD},
        Case{"keptCopyBesideAFile", "game.bin", OLD, {Mirror::Nginx}, OLD, "good.patch", Outcome::Ok, NEW,
             {"game.bin: Patched file."}, {"Put back"}, 0, 0750, false, OTHER}),
    [](const auto& row) { return std::string(row.param.label); });

// Each mirror's download is capped at what that mirror announced: a valid copy larger
// than another mirror's is fine, a body longer than the mirror's own announcement is not.
TEST(ManagedFileMirrorCaps, EachMirrorIsHeldToItsOwnAnnouncement) {
    // Compressed with small blocks, the same content makes a larger, equally valid copy.
    std::string content;
    // A fixed seed gives the same content on each run, and the unsigned multiplication wraps by
    // definition. From x = 1 the first step gives 1103527590; shifted right by 16 that is 16838,
    // and modulo 8 it is 6, so the first letter is 'g'. Eight letters in irregular order keep the
    // text from shrinking to almost nothing.
    std::uint32_t x = 1;
    for (int i = 0; i < 400000; ++i) {
        x = x * 1103515245u + 12345u;
        content.push_back(static_cast<char>('a' + (x >> 16) % 8));
    }
    TempDir root;
    writeFile(root.path() / "in", content);
    fs::create_directories(root.path() / "large");
    // Option -1 selects blocks of 100 kB, so these 400000 bytes are split into several blocks,
    // each with its own overhead.
    runProgram({"bzip2", "-1", "-c", (root.path() / "in").string()}, root.path() / "large/game.bin.bz2");
    writeFile(root.path() / "small/game.bin.bz2", bzip2(content));
    const std::string large = readFile(root.path() / "large/game.bin.bz2");
    const std::string small = readFile(root.path() / "small/game.bin.bz2");
    // Both rows depend on this difference in size. Were the copies equally long, neither would
    // test a cap.
    ASSERT_GT(large.size(), small.size());
    Nginx nginx(root.path());
    ScriptedServer scripted;
    // A Get handler in httplib also answers HEAD, which lets this one announce one length and then
    // send another.
    scripted.server().Get("/grows/game.bin.bz2", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "HEAD") {
            res.set_content(small, "application/octet-stream");
            return;
        }
        // The GET sends a valid copy too, but longer than the HEAD announced.
        res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
            sink.write(large.data(), large.size());
            sink.done();
            return true;
        });
    });
    scripted.start();

    struct Row {
        const char* label;
        std::vector<std::string> mirrors;
        std::vector<std::string> mirrorsAfter;
    };
    const Row rows[] = {
        {"larger valid copy first", {nginx.url() + "/large/", nginx.url() + "/small/"},
         {nginx.url() + "/large/", nginx.url() + "/small/"}},
        {"longer than announced", {scripted.url() + "/grows/", nginx.url() + "/small/"}, {nginx.url() + "/small/"}},
    };
    // Each row gets an empty installation and rewrites the mirror list and manifest below the
    // shared root, which nginx serves to the newly built Patcher.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        TempDir install;
        writeFile(root.path() / "api/mirrors", nlohmann::ordered_json(row.mirrors).dump());
        // The compHash "x" is no digest, and update() is still expected to succeed: a full
        // download is judged by the digest of its content.
        writeFile(root.path() / "content/patchmanifest.txt",
                  nlohmann::ordered_json{{"game.bin",
                                          {{"only", {"linux"}}, {"hash", sha1Hex(content)}, {"dl", "game.bin.bz2"},
                                           {"compHash", "x"}, {"patches", nlohmann::ordered_json::object()}}}}
                      .dump());
        const Settings settings =
            loopbackSettings(loopbackEndpoints(nginx.url(), nginx.url(), nginx.url()), install.path());
        MessageQueue queue;
        std::ostringstream console;
        Patcher patcher(queue, settings, testEnvironment(console));
        ASSERT_EQ(patcher.files().size(), 1U) << console.str();
        // In the second row the first mirror is given up during the download, and update() must
        // finish from the other one without throwing.
        EXPECT_NO_THROW(patcher.files().front()->update());
        SCOPED_TRACE(console.str());
        // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 400000
        // bytes.
        EXPECT_TRUE(readFile(install.path() / "game.bin") == content);
        EXPECT_EQ(patcher.mirrorsCopy(), row.mirrorsAfter);
    }
}

TEST(ManagedFileNames, UnsafeNamesGetNoFileNoDirectoryAndNoRequest) {
    TempDir install;
    TempDir root;
    writeFile(root.path() / "m/ok.bz2", bzip2(NEW));
    Nginx nginx(root.path());
    // The names cover a parent step, an absolute path, an empty component, backslashes, a drive
    // letter, and a climb hidden behind a directory: "dir/../../up.bin" resolves to "../up.bin".
    const char* unsafe[] = {"../escape.bin", "/etc/passwd.bin", "a//b.bin", "a\\..\\b.bin", "C:/x.bin",
                            "dir/../../up.bin"};
    nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
    // Apart from its name, each entry is complete and points to a file that exists on the mirror,
    // so the name is the one thing that can get it refused.
    const auto entry = [&](const std::string& dl) {
        return nlohmann::ordered_json{{"only", {"linux"}}, {"hash", sha1Hex(NEW)}, {"dl", dl},
                                      {"compHash", "x"}, {"patches", nlohmann::ordered_json::object()}};
    };
    for (const char* name : unsafe) {
        manifest[name] = entry("ok.bz2");
    }
    // The explicit length of 12 keeps the zero byte and what follows it. Built from the literal
    // alone, the name would end at "nul".
    manifest[std::string("nul\0byte.bin", 12)] = entry("ok.bz2");
    // ESC [2J is the terminal sequence that clears the screen, and the newline would let a name
    // forge an output line of its own.
    manifest["evil\x1b[2J\nname.bin"] = entry("ok.bz2");
    manifest["sub/ok.bin"] = entry("ok.bz2");
    writeFile(root.path() / "api/mirrors", nlohmann::ordered_json({nginx.url() + "/m/"}).dump());
    writeFile(root.path() / "content/patchmanifest.txt", manifest.dump());

    MessageQueue queue;
    std::ostringstream console;
    PatcherEnvironment env;
    env.console = &console;
    // The installation lies one level below the temporary directory. A file written through "../"
    // would land in install.path(), where the listing at the end finds it.
    const fs::path nested = install.path() / "inner";
    fs::create_directories(nested);
    const Settings settings = loopbackSettings(loopbackEndpoints(nginx.url(), nginx.url(), nginx.url()), nested);
    Patcher patcher(queue, settings, env);

    // Refused entries are left out of the list instead of making construction fail, and the good
    // entry after them is still accepted.
    ASSERT_EQ(patcher.files().size(), 1U);
    EXPECT_EQ(patcher.files().front()->name(), "sub/ok.bin");
    const std::string out = console.str();
    for (const char* name : unsafe) {
        EXPECT_NE(out.find(std::string(name) + ": unsafe file name"), std::string::npos) << name;
    }
    // Named on one line, and no byte of it reaches the terminal as a command.
    EXPECT_NE(out.find("evil\\x1b[2J\\nname.bin: unsafe file name"), std::string::npos);
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    // Only the safe entry asked the mirror, and nothing appeared outside the installation.
    int heads = 0;
    for (const auto& line : nginx.accessLog()) {
        heads += line.find(" HEAD ") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(heads, 1);
    std::vector<std::string> entries;
    // Lists the level above the installation, where "../escape.bin" would have appeared. The
    // nested directory itself must be the sole entry.
    for (const auto& e : fs::directory_iterator(install.path())) {
        entries.push_back(e.path().filename().string());
    }
    EXPECT_EQ(entries, std::vector<std::string>{"inner"});
    // "a//b.bin" would have created this directory if its empty component had simply been skipped.
    EXPECT_FALSE(fs::exists(nested / "a"));
}

}  // namespace
}  // namespace bmr::test
