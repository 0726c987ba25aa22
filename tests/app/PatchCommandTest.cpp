// blimmerton-patch: exit status and what it prints, over nginx as the mirror.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "PatchCommand.h"
#include "PatcherTestSupport.h"
#include "ProgressLine.h"
#include "patcher/RunLock.h"
#include "support/Child.h"

namespace bmr::test {
namespace {

using patchcmd::EXIT_ALL_CURRENT;
using patchcmd::EXIT_FILES_NOT_CURRENT;
using patchcmd::EXIT_RUN_NOT_BUILT;

// Input for serve(), which turns one of these into a compressed copy on each mirror, a manifest
// entry and, where asked, an installed file. The manifest's digest is taken from content even when
// served holds something else, and that is how a case makes a download arrive intact yet fail its
// check.
struct ServedFile {
    std::string name;
    std::string content;                   // what the manifest's digest describes
    std::optional<std::string> installed;  // nullopt: not installed yet
    std::optional<std::string> served;     // what every mirror serves instead of content
};

// Picks which of the two service documents serve() leaves unwritten. nginx runs and the mirrors
// hold their copies in every case, so a run that fails under NoMirrorList or NoManifest fails for
// the lack of that one document.
enum class Sources { Reachable, NoMirrorList, NoManifest };

// One row of the table. The files and sources set the scene through serve(), and the remaining
// fields are what PatchCommand checks after a single run.
struct CommandCase {
    const char* label;
    std::vector<ServedFile> files;
    Sources sources;
    int status;
    // Checked in both directions: a file listed here has to be complained of, and one not listed
    // must not be. An empty list therefore also asserts that no file of the case was reported.
    std::vector<std::string> named;     // named on the error stream as not brought up to date
    // Each fragment only has to occur somewhere. Their order is not checked, because the files are
    // worked on by two threads and may finish in either order.
    std::vector<std::string> outLines;  // fragments of standard output
};

// nginx serving the files' copies on two mirrors and a manifest for them; the
// installation holds what each file says is installed.
void serve(const fs::path& root, const fs::path& install, const std::vector<ServedFile>& files, Sources sources,
           const Nginx& nginx) {
    nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
    for (const auto& f : files) {
        // Two mirrors, so "wrong on every mirror" means every mirror.
        for (const char* mirror : {"m", "n"}) {
            // Without a served value the mirrors hand out the real content. With one, both mirrors
            // get the same wrong copy, so trying the other mirror cannot rescue the file.
            writeFile(root / mirror / (f.name + ".bz2"), bzip2(f.served.value_or(f.content)));
        }
        // The patches object is empty, so a stale installed file has no patch leading to the
        // current content and can only be fetched whole. The "No patch found! Downloading
        // fresh..." line in the table depends on this.
        manifest[f.name] = {{"only", {"linux"}}, {"hash", sha1Hex(f.content)}, {"dl", f.name + ".bz2"},
                            {"compHash", "c"}, {"patches", nlohmann::ordered_json::object()}};
        // Nothing is written for a file without an installed value, so the run meets a missing
        // file rather than an empty one.
        if (f.installed) {
            writeFile(install / f.name, *f.installed);
        }
    }
    if (sources != Sources::NoMirrorList) {
        // The two addresses match the directories "m" and "n" written above. Rename one and the
        // other has to follow, or the list would point at a mirror without files.
        writeFile(root / "api/mirrors", nlohmann::ordered_json({nginx.url() + "/m/", nginx.url() + "/n/"}).dump());
    }
    if (sources != Sources::NoManifest) {
        writeFile(root / "content/patchmanifest.txt", manifest.dump());
    }
}

class PatchCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(PatchCommand, ExitStatusNamesWhatIsLeft) {
    const CommandCase& c = GetParam();
    TempDir root, install;
    // Started before serve() is called, because the mirror list that serve() writes contains this
    // server's address.
    Nginx nginx(root.path());
    serve(root.path(), install.path(), c.files, c.sources, nginx);
    const Settings settings =
        loopbackSettings(loopbackEndpoints(nginx.url(), nginx.url(), nginx.url()), install.path());
    PatcherEnvironment env;
    env.threads = 2;
    std::ostringstream out, err;

    const int status = patchcmd::runPatchCommand(settings, {}, {out, err, false}, env);

    // Placed after the run on purpose: the trace text is built when this line executes, so any
    // earlier it would show two empty streams.
    SCOPED_TRACE("out:\n" + out.str() + "err:\n" + err.str());
    EXPECT_EQ(status, c.status);
    // Compares the first line with its newline. If nothing was printed, find() gives npos, adding
    // 1 wraps to 0 and the substring is empty, so the check fails cleanly instead of throwing. The
    // expected path is canonical because the temporary directory may be reached through a symbolic
    // link.
    EXPECT_EQ(out.str().substr(0, out.str().find('\n') + 1),
              "Installation directory: " + fs::weakly_canonical(install.path()).string() + "\n");
    for (const auto& fragment : c.outLines) {
        EXPECT_NE(out.str().find(fragment), std::string::npos) << fragment;
    }
    for (const auto& f : c.files) {
        // The prefix before the name and the newline after it make this a match on the whole name,
        // so a complaint about "data/b.bin" does not count as one about "b.bin".
        const bool named = err.str().find("not brought up to date: " + f.name + "\n") != std::string::npos;
        const bool expected = std::find(c.named.begin(), c.named.end(), f.name) != c.named.end();
        EXPECT_EQ(named, expected) << f.name;
        // A file that was not reported must hold the manifest's content. In
        // wrongDigestOnEveryMirror this proves that good.bin was still updated although bad.bin
        // failed. When the run was not built no claim is made about the files, and a reported
        // file's content is left unchecked.
        if (c.status != EXIT_RUN_NOT_BUILT && !expected) {
            EXPECT_EQ(readFile(install.path() / f.name), f.content) << f.name;
        }
    }
    // Plain output: no carriage returns, whatever the progress did.
    EXPECT_EQ(out.str().find('\r'), std::string::npos);
}

// OLD and NEW are both 5,003 bytes long, so a stale file cannot be told from a current one by its
// size; only the content differs.
const std::string OLD = std::string(5000, 'o') + "old";
const std::string NEW = std::string(5000, 'n') + "new";

// The first row covers the three states an installed file can be in: current, missing and stale.
// In both EXIT_RUN_NOT_BUILT rows the installed file is already current, which shows that the
// status reports the run's failure and not the state of the files. The labels become test names,
// so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, PatchCommand,
    ::testing::Values(
        CommandCase{"allCurrentAfterTheRun",
                    {{"a.bin", NEW, NEW, std::nullopt},
                     {"data/b.bin", NEW, std::nullopt, std::nullopt},
                     {"c.bin", NEW, OLD, std::nullopt}},
                    Sources::Reachable,
                    EXIT_ALL_CURRENT,
                    {},
                    {"Obtaining available mirrors...\n", "a.bin: File is up to date.\n",
                     "data/b.bin: Downloaded fresh.\n", "c.bin: No patch found! Downloading fresh...\n",
                     "100% Updated 3 / 3 (0.0 MiB/s)\n", "All 3 files are up to date.\n"}},
        CommandCase{"wrongDigestOnEveryMirror",
                    {{"good.bin", NEW, OLD, std::nullopt}, {"bad.bin", NEW, OLD, OLD + "tampered"}},
                    Sources::Reachable,
                    EXIT_FILES_NOT_CURRENT,
                    {"bad.bin"},
                    {"bad.bin: Hash mismatch, expected ", "good.bin: Downloaded fresh.\n"}},
        CommandCase{"noMirrorSource",
                    {{"a.bin", NEW, NEW, std::nullopt}},
                    Sources::NoMirrorList,
                    EXIT_RUN_NOT_BUILT,
                    {},
                    {"Unable to successfully fetch mirrors from any source.\n"}},
        CommandCase{"manifestUnreachable",
                    {{"a.bin", NEW, NEW, std::nullopt}},
                    Sources::NoManifest,
                    EXIT_RUN_NOT_BUILT,
                    {},
                    {"Error loading patch manifest: "}}),
    [](const auto& row) { return std::string(row.param.label); });

// Runs the command three times on one installation and counts how many files are hashed each time,
// through the environment's hashFile hook.
TEST(PatchCommandVerify, ReadsEveryFileAgainDespiteTheDigestCache) {
    TempDir root, install;
    Nginx nginx(root.path());
    // Both files are installed with their current content, so nothing is downloaded and the hook
    // counts only reads of installed files.
    serve(root.path(), install.path(), {{"a.bin", "alpha", "alpha", {}}, {"d/b.bin", "beta", "beta", {}}},
          Sources::Reachable, nginx);
    const Settings settings =
        loopbackSettings(loopbackEndpoints(nginx.url(), nginx.url(), nginx.url()), install.path());
    // Counter and environment are made anew for each call, so whatever one run remembers for the
    // next has to be kept outside them.
    const auto filesRead = [&](bool verify) {
        // Atomic so that the count stays right if files are hashed on several threads at once.
        std::atomic<int> reads{0};
        PatcherEnvironment env;
        env.hashFile = [&reads](const fs::path& path) {
            ++reads;
            return sha1Hex(readFile(path));
        };
        // As at starts ten minutes apart: digests recorded within a tick of the files'
        // writing (these were all just written) would be read again anyway.
        env.wallClock = [] {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            return std::chrono::duration_cast<std::chrono::seconds>(now).count() + 600;
        };
        patchcmd::Options options;
        options.verify = verify;
        std::ostringstream out, err;
        // The status matters to the count: a run that gave up early would also read 0 files, and
        // without this check it would pass for one that used its remembered digests.
        EXPECT_EQ(patchcmd::runPatchCommand(settings, options, {out, err, false}, env), EXIT_ALL_CURRENT)
            << out.str() << err.str();
        return reads.load();
    };
    // The order of these three calls is the test. The first run fills the cache, the second shows
    // that it is used, and the third has to come after them to show that verify reads both files
    // although their digests are known.
    EXPECT_EQ(filesRead(false), 2) << "the first run has no digests remembered";
    EXPECT_EQ(filesRead(false), 0);
    EXPECT_EQ(filesRead(true), 2);
}

// A directory that is not there yet is made, and the first line says so; one in the way
// of a file is not built over.
TEST(PatchCommandDirectory, AMissingDirectoryIsCreatedAndNamed) {
    TempDir root, parent;
    Nginx nginx(root.path());
    serve(root.path(), parent.path(), {{"a.bin", NEW, std::nullopt, std::nullopt}}, Sources::Reachable, nginx);
    // Two levels are missing, "new" and "game" inside it, so creating only the last one would not
    // be enough.
    const fs::path install = parent.path() / "new" / "game";
    const auto settingsFor = [&](const fs::path& base) {
        return loopbackSettings(loopbackEndpoints(nginx.url(), nginx.url(), nginx.url()), base);
    };
    PatcherEnvironment env;
    env.threads = 2;
    std::ostringstream out, err;
    // Named with a detour, as a user may type it.
    const fs::path typed = parent.path() / "new" / ".." / "new" / "game";
    EXPECT_EQ(patchcmd::runPatchCommand(settingsFor(typed), {}, {out, err, false}, env), EXIT_ALL_CURRENT) << err.str();
    EXPECT_EQ(out.str().substr(0, out.str().find('\n') + 1),
              "Installation directory: " + fs::weakly_canonical(install).string() + " (did not exist: created)\n");
    EXPECT_EQ(readFile(install / "a.bin"), NEW);

    // A regular file now stands where a parent directory would be needed, so "file/game" cannot be
    // created. Separate streams keep the messages of the first run out of this check.
    writeFile(parent.path() / "file", "x");
    std::ostringstream out2, err2;
    EXPECT_EQ(patchcmd::runPatchCommand(settingsFor(parent.path() / "file" / "game"), {}, {out2, err2, false},
                                        env),
              EXIT_RUN_NOT_BUILT);
    EXPECT_NE(err2.str().find("cannot create the installation directory"), std::string::npos) << err2.str();
}

TEST(PatchCommandLock, NoWaitEndsAtOnceNamingTheRunThatHoldsTheInstallation) {
    TempDir root, install;
    Nginx nginx(root.path());
    serve(root.path(), install.path(), {{"a.bin", NEW, OLD, std::nullopt}}, Sources::Reachable, nginx);
    const Settings settings =
        loopbackSettings(loopbackEndpoints(nginx.url(), nginx.url(), nginx.url()), install.path());
    // Held until the end of the test by this very process, which is why the message below is
    // expected to carry our own process id.
    const RunLock other(install.path(), true, {});
    patchcmd::Options options;
    options.noWait = true;
    std::ostringstream out, err;

    EXPECT_EQ(patchcmd::runPatchCommand(settings, options, {out, err, false}), EXIT_RUN_NOT_BUILT);

    EXPECT_NE(err.str().find("another patch run (process " + std::to_string(::getpid()) + ") is updating "),
              std::string::npos)
        << err.str();
    // The stale file is untouched and the server's log is empty, so the lock has to be tried
    // before the mirror list or the manifest is requested.
    EXPECT_EQ(readFile(install.path() / "a.bin"), OLD);
    EXPECT_TRUE(nginx.accessLog().empty()) << "it asked the service before it knew it could run";
}

// Runs the command in a child whose view of the installation is read-only: a mount of its
// own where the test runs as root (permissions bind root in nothing), else the permissions.
int runReadOnly(const fs::path& install, const std::function<int()>& body) {
    // The child's exit status carries the result of body(). The value 77 is set aside for "the
    // read-only view could not be set up", so body() must not return it for anything else.
    const int status = exitStatusInChild([&] {
        if (::geteuid() == 0) {
            // The private mount namespace has to come first. Only then does the read-only bind
            // stay within the child, leaving the parent able to write to the same directory.
            if (!enterPrivateMounts() || !bindReadOnly(install)) {
                return 77;
            }
        } else {
            fs::permissions(install, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        }
        return body();
    });
    if (::geteuid() != 0) {
        // Unlike the mount, a change of permissions is made to the directory itself and outlasts
        // the child. The owner's write bit is given back so that the directory's entries can be
        // removed afterwards.
        fs::permissions(install, fs::perms::owner_write, fs::perm_options::add);
    }
    return status;
}

// Nothing needs writing in a current installation: one that cannot be written (a
// system-wide install, a player without write access), or that holds a file named ".temp",
// is current all the same, and the launcher signs in.
TEST(PatchCommandUnwritable, CurrentInstallationPassesAndAStaleFileFailsAlone) {
    struct Row {
        const char* label;
        bool readOnly;
        bool earlierRun;  // a run that could write was here before: its lock file is there
        // Says that d/b.bin differs from the manifest when the checked run starts. Without an
        // earlier run it is installed as OLD; with one it is overwritten after that run.
        bool stale;
        int status;
    };
    const Row rows[] = {
        {"a file named .temp", false, false, false, EXIT_ALL_CURRENT},
        {"a file named .temp, a stale file", false, false, true, EXIT_FILES_NOT_CURRENT},
        {"read-only, never patched", true, false, false, EXIT_ALL_CURRENT},
        {"read-only, patched before", true, true, false, EXIT_ALL_CURRENT},
        {"read-only, a stale file", true, true, true, EXIT_FILES_NOT_CURRENT},
    };
    TempDir root;
    Nginx nginx(root.path());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row gets a new installation, while the server and its root are shared. The logs
        // have a directory of their own because the installation may be read-only when they are
        // written.
        TempDir install, logs;
        serve(root.path(), install.path(),
              {{"a.bin", NEW, NEW, std::nullopt}, {"d/b.bin", NEW, row.stale ? OLD : NEW, std::nullopt}},
              Sources::Reachable, nginx);
        const Settings settings =
            loopbackSettings(loopbackEndpoints(nginx.url(), nginx.url(), nginx.url()), install.path());
        const auto run = [&] {
            // Files instead of string streams, because the run may take place in a child whose
            // memory the parent never sees. Both streams are closed when the lambda returns, so
            // the text is on disk before the child exits. Opening them again empties them, so only
            // the last run's output is left to check.
            std::ofstream out(logs.path() / "out"), err(logs.path() / "err");
            return patchcmd::runPatchCommand(settings, {}, {out, err, false});
        };
        if (row.earlierRun) {
            ASSERT_EQ(run(), EXIT_ALL_CURRENT);
            ASSERT_TRUE(fs::exists(install.path() / ".patch.lock"));
            if (row.stale) {
                // The earlier run has just brought d/b.bin up to date, so it is made stale again
                // here, while the directory can still be written.
                writeFile(install.path() / "d/b.bin", "stale since");
            }
        }
        if (!row.readOnly) {
            writeFile(install.path() / ".temp", "the player's");
        }
        const int status = row.readOnly ? runReadOnly(install.path(), run) : run();
        // Ends the whole test, including the rows not reached yet, since they could not be set up
        // here either.
        if (status == 77) {
            GTEST_SKIP() << "no private mount namespace here";
        }
        EXPECT_EQ(status, row.status) << "out:\n" << readFile(logs.path() / "out") << "err:\n" << readFile(logs.path() / "err");
        EXPECT_EQ(readFile(install.path() / "a.bin"), NEW);
        if (!row.readOnly) {
            EXPECT_EQ(readFile(install.path() / ".temp"), "the player's");
        }
        if (row.stale) {
            EXPECT_NE(readFile(logs.path() / "err").find("not brought up to date: d/b.bin\n"), std::string::npos);
        }
    }
}

TEST(PatchCommandProgress, TerminalRewritesOneLineAndPlainOutputPrintsLines) {
    // Both displays are fed the same calls: a progress, a line in between, the same progress
    // again, a new one and the end. The two expected texts can therefore be compared step by step.
    const auto play = [](patchcmd::ProgressLine& display) {
        display.progress(10, "Updated 0 / 2 (1.5 MiB/s)");
        display.line("a.bin: File is up to date.");
        display.progress(10, "Updated 0 / 2 (1.5 MiB/s)");
        display.progress(100, "Updated 2 / 2 (0.0 MiB/s)");
        display.finish();
    };
    std::ostringstream terminal, plain;
    patchcmd::ProgressLine onTerminal(terminal, true), onPlain(plain, false);
    play(onTerminal);
    play(onPlain);
    const std::string first = "10% Updated 0 / 2 (1.5 MiB/s)";
    // How a terminal line is wiped: back to the first column, as many spaces as the text was long,
    // here 29, and back again. Without the spaces, a shorter text would leave the tail of the
    // longer one standing.
    const std::string blank = "\r" + std::string(first.size(), ' ') + "\r";
    // Traced through play(): the progress is drawn, wiped for the file's line and drawn again
    // below it. The repeated progress wipes and redraws it once more, 100% replaces it, and
    // finish() adds the newline.
    EXPECT_EQ(terminal.str(), first + blank + "a.bin: File is up to date.\n" + first + blank + first + blank +
                                  "100% Updated 2 / 2 (0.0 MiB/s)\n");
    // Repeats of the same progress are left out of plain output.
    EXPECT_EQ(plain.str(), first + "\na.bin: File is up to date.\n100% Updated 2 / 2 (0.0 MiB/s)\n");
}

TEST(PatchCommandArguments, Table) {
    using Args = std::vector<std::string>;
    // parseArguments() returns either Options or a complaint as a string. std::get throws if it
    // holds the complaint, so a refused argument list fails the test here.
    const auto options = [](const Args& args) { return std::get<patchcmd::Options>(patchcmd::parseArguments(args)); };
    EXPECT_FALSE(options({}).help);
    EXPECT_FALSE(options({}).base.has_value());
    EXPECT_TRUE(options({"--help"}).help);
    EXPECT_TRUE(options({"--verify"}).verify);
    EXPECT_EQ(options({"--base", "/srv/game"}).base, "/srv/game");
    EXPECT_EQ(options({"--base=/srv/game", "--verify"}).base, "/srv/game");
    // In turn: an option without its value, one with an empty value, an unknown option and a bare
    // word. Each has to yield a complaint, so a directory can only be named through --base.
    for (const Args& wrong : {Args{"--base"}, Args{"--base="}, Args{"--bogus"}, Args{"dir"}}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(patchcmd::parseArguments(wrong))) << wrong.front();
    }

    // Where the installation directory comes from: --base wins over the environment's value, and
    // with neither there is no result at all. The packaged environment carries an executable
    // directory to show that it is not used as a fallback.
    Environment fromEnvironment;
    fromEnvironment.patcherBase = "/from/env";
    Environment unset;
    unset.packaged = true;
    unset.executableDir = "/opt/blimmerton";
    EXPECT_EQ(patchcmd::commandEnvironment(fromEnvironment, options({"--base", "/x"}))->patcherBase, "/x");
    EXPECT_EQ(patchcmd::commandEnvironment(fromEnvironment, options({}))->patcherBase, "/from/env");
    EXPECT_EQ(patchcmd::commandEnvironment(unset, options({"--base", "/x"}))->patcherBase, "/x");
    // Neither the working directory nor, for a packaged build, the executable's.
    EXPECT_EQ(patchcmd::commandEnvironment(unset, options({})), std::nullopt);
    Environment empty;
    // A value that is set but empty counts as no value, so it is refused like an unset one instead
    // of being taken as a path.
    empty.patcherBase = "";
    EXPECT_EQ(patchcmd::commandEnvironment(empty, options({})), std::nullopt);
    const std::string complaint = patchcmd::NO_INSTALLATION_NAMED;
    EXPECT_NE(complaint.find("--base"), std::string::npos);
    EXPECT_NE(complaint.find("PATCHER_BASE"), std::string::npos);
}

}  // namespace
}  // namespace bmr::test
