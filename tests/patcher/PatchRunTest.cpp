// The patch run: mirror-list sources, manifest, HEAD pruning, the worker pool and
// the progress messages it sends.

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <set>
#include <system_error>
#include <thread>
#include <sstream>

#include "PatcherTestSupport.h"
#include "common/Localizer.h"
#include "patcher/Patcher.h"
#include "patcher/PatcherErrors.h"
#include "platform/Process.h"

namespace bmr::test {
namespace {

// Takes only what is already queued and does not wait for more, so the result is a snapshot. Tests
// also call it right after build() and drop the result, so that the status messages of
// construction do not mix with those of the run they check.
std::vector<LauncherMessage> drain(MessageQueue& queue) {
    std::vector<LauncherMessage> out;
    while (auto m = queue.tryTake()) {
        out.push_back(std::move(*m));
    }
    return out;
}

// A payload that holds another type makes std::get throw, so a message of the wrong shape fails
// the test instead of passing unnoticed. The type must match exactly: a number has to be stored as
// std::int64_t, not as int.
std::string text(const LauncherMessage& m, std::size_t i) { return std::get<std::string>(m.payload(i)); }
std::int64_t number(const LauncherMessage& m, std::size_t i) { return std::get<std::int64_t>(m.payload(i)); }

// Each source answers as the case says; requests are counted by path.
struct SourceCase {
    // Becomes the last part of the test's name, where GoogleTest allows only letters, digits and
    // underscores.
    const char* label;
    const char* website;   // "dead", "json", "html"
    const char* content;   // "dead", "json", "missing" (404 for the list, manifest served)
    const char* download;  // "dead", "json"
    // When false, the content host is replaced by a dead address after the sources have been
    // picked.
    bool manifestReachable;
    // How many sources fail at the transport level. An answer that arrives but cannot be parsed
    // does not count, so "firstNotJson" expects 0 here and still fails. Three means that every
    // source failed, which calls for one further closing line on the console.
    int errorLines;
    // Whether the constructor of Patcher returns. It does the fetching itself, so these cases do
    // not need run().
    bool succeeds;
    std::vector<std::string> asked;     // paths requested
    std::vector<std::string> notAsked;  // paths never requested
};

class MirrorSources : public ::testing::TestWithParam<SourceCase> {};

// Runs one row of the table against a single local server that can play all three sources. The
// manifest it serves is empty, so there is no file to ask a mirror about, and the one mirror in
// the list matters only as text to compare.
TEST_P(MirrorSources, FallBackInOrder) {
    const SourceCase& c = GetParam();
    ScriptedServer server;
    const std::string mirrors = R"(["http://127.0.0.1:1/unused/"])";
    server.server().Get("/api/mirrors", [&](const httplib::Request&, httplib::Response& res) {
        // The status is still a success here, so the failure lies in the content alone. The table
        // expects construction to throw at that point rather than move on to the next source.
        if (std::string(c.website) == "html") {
            res.set_content("<html>maintenance</html>", "text/html");
        } else {
            res.set_content(mirrors, "application/json");
        }
    });
    server.server().Get("/mirrors.txt", [&](const httplib::Request&, httplib::Response& res) {
        if (std::string(c.content) == "missing") {
            res.status = 404;  // a transport failure like any other
            return;
        }
        res.set_content(mirrors, "text/plain");
    });
    server.server().Get("/patches/", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(mirrors, "text/plain");
    });
    server.server().Get("/content/patchmanifest.txt", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "text/plain");
    });
    server.start();
    // A dead source has an address apart from the server's, so attempts to reach it do not show in
    // the server's request counts.
    const std::string dead = "http://127.0.0.1:" + std::to_string(deadPort());
    // Only "dead" changes the address. The other kinds all lead to the server, where the handlers
    // above tell "html" and "missing" from a good answer.
    const auto pick = [&](const char* kind) { return std::string(kind) == "dead" ? dead : server.url(); };
    Endpoints endpoints = loopbackEndpoints(pick(c.website), pick(c.content), pick(c.download));
    if (!c.manifestReachable) {
        // The manifest lives on the content host; make only it fail.
        endpoints.contentUrl = dead;
    }
    TempDir install;
    MessageQueue queue;
    std::ostringstream console;
    PatcherEnvironment env;
    env.console = &console;
    const Settings settings = loopbackSettings(endpoints, install.path());
    std::unique_ptr<Patcher> patcher;
    if (c.succeeds) {
        // ASSERT rather than EXPECT: it leaves the test on failure, so the next line cannot
        // dereference an empty pointer.
        ASSERT_NO_THROW(patcher = std::make_unique<Patcher>(queue, settings, env));
        EXPECT_EQ(patcher->mirrorsCopy(), std::vector<std::string>{"http://127.0.0.1:1/unused/"});
    } else {
        EXPECT_ANY_THROW(patcher = std::make_unique<Patcher>(queue, settings, env));
    }
    const std::string out = console.str();
    SCOPED_TRACE(out);
    std::size_t errorLines = 0;
    // Counts the occurrences by starting each search one character after the last hit.
    for (std::size_t pos = out.find("Error fetching from "); pos != std::string::npos;
         pos = out.find("Error fetching from ", pos + 1)) {
        ++errorLines;
    }
    EXPECT_EQ(errorLines, static_cast<std::size_t>(c.errorLines));
    EXPECT_EQ(out.find("Obtaining available mirrors...\n"), 0U);
    // Compares two truth values, so the line must be there when all three sources failed and must
    // be absent in every other row.
    EXPECT_EQ(out.find("Unable to successfully fetch mirrors from any source.") != std::string::npos,
              c.errorLines == 3);
    // Applies to the row "manifestUnreachable". The error has to follow directly on the fetching
    // line, which shows that the mirror list had been obtained and only the second stage failed.
    if (!c.manifestReachable && c.errorLines < 3) {
        EXPECT_NE(out.find("Fetching patch manifest...\nError loading patch manifest: "), std::string::npos);
    }
    // Exactly one request: a source that has answered is not asked again.
    for (const auto& path : c.asked) {
        EXPECT_EQ(server.requests(path), 1) << path;
    }
    for (const auto& path : c.notAsked) {
        EXPECT_EQ(server.requests(path), 0) << path;
    }
}

// Each row goes one step further down the order of sources. In "thirdAnswers" the website is dead
// (first error line), /mirrors.txt gives 404 (second) and /patches/ delivers the list, hence 2
// error lines and success. "noneAnswers" lists no paths because none of its requests can reach the
// server.
INSTANTIATE_TEST_SUITE_P(
    Table, MirrorSources,
    ::testing::Values(
        SourceCase{"firstAnswers", "json", "json", "json", true, 0, true,
                   {"/api/mirrors", "/content/patchmanifest.txt"}, {"/mirrors.txt", "/patches/"}},
        SourceCase{"secondAnswers", "dead", "json", "json", true, 1, true, {"/mirrors.txt"}, {"/patches/"}},
        SourceCase{"thirdAnswers", "dead", "missing", "json", true, 2, true, {"/mirrors.txt", "/patches/"}, {}},
        SourceCase{"noneAnswers", "dead", "dead", "dead", true, 3, false, {}, {}},
        SourceCase{"firstNotJson", "html", "json", "json", true, 0, false, {"/api/mirrors"},
                   {"/mirrors.txt", "/patches/", "/content/patchmanifest.txt"}},
        SourceCase{"manifestUnreachable", "json", "dead", "json", false, 0, false, {"/api/mirrors"}, {}}),
    [](const auto& row) { return std::string(row.param.label); });

// A small installation: nginx as mirror, files described by content.
class RunFixture : public ::testing::Test {
protected:
    // The state of the installed copy decides what a run has to do: equal to content means
    // current, different means stale, and no value means the file is not there.
    struct FileEntry {
        std::string name;
        std::string content;
        std::optional<std::string> installed;
    };

    // Writes everything the mirror and the site deliver, and the installed files, to disk. It must
    // come before build(), which needs the address of nginx. Because the files are plain files
    // under root_, a test can overwrite one between serve() and build() to stage a bad manifest or
    // a bad body.
    void serve(const std::vector<FileEntry>& entries, std::vector<std::string> extraMirrors = {}) {
        nginx_ = std::make_unique<Nginx>(root_.path());
        nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
        for (const auto& s : entries) {
            writeFile(root_.path() / "m" / (s.name + ".bz2"), bzip2(s.content));
            // The hash is that of the unpacked content, not of the bz2 file. No patches are
            // listed, so a stale file can be renewed only from its whole body.
            manifest[s.name] = {{"only", {"linux", "win32"}}, {"hash", sha1Hex(s.content)}, {"dl", s.name + ".bz2"},
                                {"compHash", "c"}, {"patches", nlohmann::ordered_json::object()}};
            if (s.installed) {
                writeFile(install_.path() / s.name, *s.installed);
            }
        }
        // Must not count as a file of the run: totals such as "3 / 3" and the number of HEAD
        // requests in the tests below leave it out.
        manifest["other-platform.bin"] = {{"only", {"darwin"}}};  // nothing else is read
        // Added last, so mirrors given by a test stand before the working one in the list.
        extraMirrors.push_back(nginx_->url() + "/m/");
        writeFile(root_.path() / "api/mirrors", nlohmann::ordered_json(extraMirrors).dump());
        writeFile(root_.path() / "content/patchmanifest.txt", manifest.dump());
    }

    // The constructor fetches the mirror list and the manifest and sends the HEAD requests, so
    // queue_ and console_ already hold output when this returns. The tweak runs after the defaults
    // are set and can therefore replace any of them.
    std::unique_ptr<Patcher> build(unsigned threads = 2, const std::function<void(PatcherEnvironment&)>& tweak = {}) {
        PatcherEnvironment env;
        env.console = &console_;
        env.threads = threads;
        // Time stands still unless a test moves now_, which makes throttling and speeds
        // repeatable. The lambda holds the fixture's address, so the patcher must not outlive the
        // fixture.
        env.clock = [this] { return now_; };
        if (tweak) {
            tweak(env);
        }
        settings_ = loopbackSettings(loopbackEndpoints(nginx_->url(), nginx_->url(), nginx_->url()), install_.path());
        return std::make_unique<Patcher>(queue_, settings_, env);
    }

    // Members are destroyed in reverse order, so nginx_ goes before the directory it serves.
    TempDir root_, install_;
    std::unique_ptr<Nginx> nginx_;
    Settings settings_;
    MessageQueue queue_;
    std::ostringstream console_;
    double now_ = 1000.0;
};

TEST_F(RunFixture, ManifestNestedTooDeepIsNoJson) {
    serve({});
    // Only an entry for another platform, whose other members are never read.
    writeFile(root_.path() / "content/patchmanifest.txt",
              R"({"x.bin": {"only": ["darwin"], "notes": )" + std::string(600, '[') + std::string(600, ']') + "}}");
    // Written out instead of EXPECT_THROW so that the message can be checked too. The 600 nested
    // arrays exceed the limit of 512 although they sit in an entry that this platform skips, so
    // the depth is checked for the whole document.
    try {
        build();
        FAIL() << "a manifest nested 600 levels deep was accepted";
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find("is not JSON: nested deeper than 512 levels"), std::string::npos) << e.what();
    }
}

TEST_F(RunFixture, EveryFileCurrentEndsAtHundredPercent) {
    serve({{"a.bin", "alpha", "alpha"}, {"d/b.bin", "beta", "beta"}, {"c.bin", "gamma", "gamma"}});
    auto patcher = build();
    // Built from the same address as the patcher's settings, so that its texts can be compared
    // with those in the messages.
    const Localizer loc(settings_.endpoints.statusUrl);
    const auto statuses = drain(queue_);
    ASSERT_EQ(statuses.size(), 3U);
    EXPECT_EQ(text(statuses[0], 0), loc["GUI_FetchingMirrors"]);
    EXPECT_EQ(text(statuses[1], 0), loc["GUI_FetchingManifest"]);
    EXPECT_EQ(text(statuses[2], 0), loc["GUI_CheckingForUpdates"]);
    EXPECT_EQ(patcher->files().size(), 3U);

    patcher->run();
    // Each finished file flushed the queue before its message: only the last one is left.
    const auto messages = drain(queue_);
    ASSERT_EQ(messages.size(), 1U);
    // Nothing was downloaded, and the run must still end at 100 percent with the full count.
    EXPECT_EQ(number(messages[0], 0), 100);
    EXPECT_EQ(text(messages[0], 1), "Updated 3 / 3 (0.0 MiB/s)");
    patcher->deleteRun();
}

// One bad file must neither stop the run nor be counted. The replaced body is valid bzip2 and
// unpacks without error; only its hash differs from the one in the manifest.
TEST_F(RunFixture, FailingFileLeavesTheCountShortAndOthersInstalled) {
    serve({{"good.bin", std::string(100000, 'g'), std::nullopt}, {"bad.bin", "bad", std::nullopt}});
    // The mirror's copy of bad.bin does not match the manifest.
    writeFile(root_.path() / "m/bad.bin.bz2", bzip2("tampered"));
    auto patcher = build();
    drain(queue_);
    patcher->run();
    EXPECT_EQ(readFile(install_.path() / "good.bin"), std::string(100000, 'g'));
    EXPECT_FALSE(fs::exists(install_.path() / "bad.bin"));
    EXPECT_EQ(patcher->filesDone(), 1U);
    const auto messages = drain(queue_);
    ASSERT_FALSE(messages.empty());
    // No message on the way may claim completion, not just the last one.
    for (const auto& m : messages) {
        EXPECT_EQ(text(m, 1).find("Updated 2 / 2"), std::string::npos);
    }
    // The first 13 characters are the text up to the total, which leaves the speed out of the
    // comparison.
    EXPECT_EQ(text(messages.back(), 1).substr(0, 13), "Updated 1 / 2");
}

// The dead mirror stands first in the list, so the first HEAD meets it. Everything checked here
// happens during construction, and run() is not called.
TEST_F(RunFixture, HeadFailurePrunesTheMirrorForLaterFiles) {
    const std::string dead = "http://127.0.0.1:" + std::to_string(deadPort()) + "/m/";
    serve({{"one.bin", "1", std::nullopt}, {"two.bin", "22", std::nullopt}, {"three.bin", "333", std::nullopt}},
          {dead});
    auto patcher = build();
    const std::string out = console_.str();
    // The first full line and the last mention of the mirror are at the same place, so it was
    // reported once. Both searches would also agree if they found nothing, which the next check
    // rules out.
    EXPECT_EQ(out.find("Mirror " + dead + " failed integrity checks, removing... "), out.rfind("Mirror " + dead));
    EXPECT_NE(out.find("Mirror " + dead), std::string::npos);
    EXPECT_EQ(patcher->mirrorsCopy(), std::vector<std::string>{nginx_->url() + "/m/"});
    // The remaining mirror gets one HEAD for each of the three files.
    int heads = 0;
    for (const auto& line : nginx_->accessLog()) {
        heads += line.find(" HEAD ") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(heads, 3);
    // The total is made up of the compressed sizes, as they travel, not of the unpacked ones.
    std::int64_t expected = 0;
    for (const char* c : {"1", "22", "333"}) {
        expected += static_cast<std::int64_t>(bzip2(c).size());
    }
    EXPECT_EQ(patcher->totalSize(), expected);
}

// Reports are in megabits and messages in megabytes, so 12.0 from one file reads as 1.5 MiB/s and
// 12.0 with 4.0 as 2.0. The clock is moved by hand to fall inside and outside the window of half a
// second.
TEST_F(RunFixture, SpeedReportsAreThrottledAndCombined) {
    serve({{"a.bin", "alpha", "alpha"}, {"b.bin", "beta", "beta"}});
    auto patcher = build();
    drain(queue_);
    const ManagedFile& a = *patcher->files()[0];
    const ManagedFile& b = *patcher->files()[1];
    patcher->reportSpeed(a, 12.0);
    now_ += 0.2;
    patcher->reportSpeed(b, 4.0);
    auto messages = drain(queue_);
    ASSERT_EQ(messages.size(), 1U) << "the second report within 0.5 s sends nothing";
    EXPECT_EQ(text(messages[0], 1), "Updated 0 / 2 (1.5 MiB/s)");

    // Sends 1.5 at once, for the first file alone. This message does not restart the window: the
    // one at the end comes only 0.3 s later and is still sent.
    patcher->removeSpeed(b);  // never throttled
    now_ += 0.1;
    // Only 0.3 s after the first message, so the value is kept but not sent. It appears in the sum
    // of the next message.
    patcher->reportSpeed(b, 4.0);
    now_ += 0.2;  // 0.5 s after the first message
    patcher->reportSpeed(a, 12.0);
    messages = drain(queue_);
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(text(messages[0], 1), "Updated 0 / 2 (1.5 MiB/s)");
    EXPECT_EQ(text(messages[1], 1), "Updated 0 / 2 (2.0 MiB/s)");
}

// Calls patch() directly, without run(), so the queue holds just what is put here. Of the six
// messages only the fatal error and the exit survive, in their order, followed by the progress of
// the finished file.
TEST_F(RunFixture, FlushAfterAFileKeepsWhatClosesTheWindow) {
    serve({{"a.bin", "alpha", "alpha"}});
    auto patcher = build(1);
    drain(queue_);
    const auto fatal = LauncherMessage::make(LAUNCHER_ERROR, std::string("window failed"), true);
    queue_.put(LauncherMessage::make(LAUNCHER_STATUS, std::string("stale")));
    queue_.put(fatal);  // the window's own error handler queued it for itself
    queue_.put(LauncherMessage::make(LAUNCHER_ERROR, std::string("not fatal"), false));
    // An error without the second value counts as not fatal and is dropped like the one before it.
    queue_.put(LauncherMessage::make(LAUNCHER_ERROR, std::string("no flag")));
    queue_.put(LAUNCHER_EXIT);
    queue_.put(LauncherMessage::make(LAUNCHER_PROGRESS, std::int64_t{3}, std::string("stale")));
    patcher->patch(*patcher->files()[0]);
    const auto messages = drain(queue_);
    ASSERT_EQ(messages.size(), 3U);
    EXPECT_EQ(messages[0], fatal);
    EXPECT_EQ(messages[1], LauncherMessage(LAUNCHER_EXIT));
    EXPECT_EQ(text(messages[2], 1), "Updated 1 / 1 (0.0 MiB/s)");
}

TEST_F(RunFixture, ManyFilesOnManyWorkers) {
    std::vector<FileEntry> entries;
    for (int i = 0; i < 24; ++i) {
        const std::string content(static_cast<std::size_t>(5000 + i * 997), static_cast<char>('a' + i % 26));
        // A third current, a third stale, a third missing.
        std::optional<std::string> installed;
        // With i = 0 the file is current, with 1 stale, with 2 missing, and so on, so the workers
        // meet all three states side by side.
        if (i % 3 == 0) {
            installed = content;
        } else if (i % 3 == 1) {
            installed = "stale";
        }
        entries.push_back({"dir" + std::to_string(i % 4) + "/f" + std::to_string(i), content, installed});
    }
    serve(entries);
    auto patcher = build(4);
    patcher->run();
    for (const auto& s : entries) {
        EXPECT_EQ(readFile(install_.path() / s.name), s.content) << s.name;
    }
    EXPECT_EQ(patcher->filesDone(), entries.size());
    const auto messages = drain(queue_);
    ASSERT_FALSE(messages.empty());
    // Whatever order the workers finish in, the last message must carry the full count.
    EXPECT_EQ(text(messages.back(), 1), "Updated 24 / 24 (0.0 MiB/s)");
    // The run's temporary files lie in the installation, on every system, and go with the run.
    EXPECT_TRUE(fs::is_empty(install_.path() / ".temp"));
    // The run leaves the directory empty but in place; this call removes it.
    patcher->deleteRun();
    EXPECT_FALSE(fs::exists(install_.path() / ".temp"));
}

// A second run on the installation (another launcher, or blimmerton-patch beside it) must
// neither empty the first one's ".temp" nor update the files alongside it: it waits, says
// so once, and then finds everything current.
TEST_F(RunFixture, SecondRunWaitsForTheFirstAndFindsEverythingCurrent) {
    std::vector<FileEntry> entries;
    for (int i = 0; i < 6; ++i) {
        entries.push_back({"d/f" + std::to_string(i), std::string(static_cast<std::size_t>(20000 + i), static_cast<char>('a' + i)), "stale"});
    }
    serve(entries);
    // Construction alone already claims the installation, and deleteRun() gives it up. The second
    // run therefore has to wait although the first has not started patching.
    auto first = build(2);
    drain(queue_);

    MessageQueue secondQueue;
    std::ostringstream secondConsole;
    std::size_t secondDone = 0;
    // The second patcher is built inside the thread because its constructor is where it waits;
    // built on this thread, it would block the test before the first run could finish.
    std::thread second([&] {
        platform::setCurrentThreadName("Second-Run");
        Patcher run(secondQueue, settings_, testEnvironment(secondConsole, 2));
        run.run();
        secondDone = run.filesDone();
        run.deleteRun();
        // Marks the end, so that the blocking take() below returns even if the second run never
        // said that it waits.
        secondQueue.put(LAUNCHER_EXIT);
    });
    const Localizer loc(settings_.endpoints.statusUrl);
    // Its first word is that it waits; had it not waited, the next would be its end.
    LauncherMessage seen = secondQueue.take();
    while (seen.typeCode() == LAUNCHER_PROGRESS) {
        seen = secondQueue.take();
    }
    // EXPECT and not ASSERT: leaving the test here would destroy a thread that has not been
    // joined, which ends the process.
    EXPECT_EQ(seen, LauncherMessage::make(LAUNCHER_STATUS, loc["GUI_WaitingForOtherUpdate"]));

    first->run();
    EXPECT_EQ(first->filesDone(), entries.size()) << console_.str();
    // Must come before the join, since the second run goes on only once the first has let go of
    // the installation.
    first->deleteRun();
    second.join();
    for (const auto& s : entries) {
        EXPECT_EQ(readFile(install_.path() / s.name), s.content) << s.name;
    }
    const std::string out = secondConsole.str();
    EXPECT_EQ(secondDone, entries.size()) << out;
    // Both runs live in this test process, so the process named is this one.
    const std::string waiting = "Waiting for another patch run (process " + std::to_string(::getpid()) + ")";
    // Position 0 means that waiting was reported before the mirrors were fetched; the search from
    // position 1 then shows that it was said only once.
    EXPECT_EQ(out.find(waiting), 0U) << out;
    EXPECT_EQ(out.find(waiting, 1), std::string::npos) << out;
    EXPECT_EQ(out.find("Downloaded fresh."), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(install_.path() / ".temp"));
}

TEST_F(RunFixture, WorkerThatCannotStartEndsTheRunWithoutAbortingTheProcess) {
    std::vector<FileEntry> entries;
    for (int i = 0; i < 12; ++i) {
        entries.push_back({"f" + std::to_string(i), std::string(2000, static_cast<char>('a' + i)), std::nullopt});
    }
    serve(entries);
    int started = 0;
    auto patcher = build(4, [&started](PatcherEnvironment& env) {
        // Throws on the third call, with the error std::thread itself gives when the system has no
        // thread to spare. The count of 3 checked below shows that the fourth worker is not
        // attempted.
        env.startThread = [&started](std::function<void()> body) {
            if (++started == 3) {
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            return std::thread(std::move(body));
        };
    });
    // Before the fix the two workers already running were destroyed joinable: std::terminate.
    EXPECT_THROW(patcher->run(), std::system_error);
    EXPECT_EQ(started, 3);
    // The two workers were joined: every file they finished is whole, and nothing is
    // written after run() has returned.
    std::size_t installed = 0;
    // How many of the 12 files the two workers finish depends on timing, so the number found on
    // disk is compared with the patcher's own count instead of a fixed value.
    for (const auto& entry : entries) {
        if (fs::exists(install_.path() / entry.name)) {
            ++installed;
            EXPECT_EQ(readFile(install_.path() / entry.name), entry.content) << entry.name;
        }
    }
    EXPECT_EQ(installed, patcher->filesDone());
    patcher->deleteRun();
}

// Many small files over few keep-alive connections, for the ThreadSanitizer job: every
// worker keeps one connection, construction's HEADs and the small bodies fetched ahead at
// most their bound, and nothing is lost.
TEST_F(RunFixture, ManySmallFilesOverFewKeepAliveConnections) {
    constexpr unsigned workers = 4;
    std::vector<FileEntry> entries;
    for (int i = 0; i < 200; ++i) {
        // Every fifth file is stale and the others are missing, so all 200 have to be downloaded.
        // Each content is different, so a body delivered to the wrong file would be noticed.
        entries.push_back({"s" + std::to_string(i % 7) + "/f" + std::to_string(i), "small " + std::to_string(i * 7919),
                           i % 5 == 0 ? std::optional<std::string>("old") : std::nullopt});
    }
    serve(entries);
    auto patcher = build(workers);
    patcher->run();
    for (const auto& s : entries) {
        EXPECT_EQ(readFile(install_.path() / s.name), s.content) << s.name;
    }
    EXPECT_EQ(patcher->filesDone(), entries.size());
    // Five handles for 4 workers: the number follows the workers, not the 200 files.
    EXPECT_EQ(patcher->client().handleCount(), workers + 1);
    std::set<std::string> headConnections, getConnections;
    for (const auto& line : nginx_->accessLog()) {
        // The log line starts with an identifier of the connection, up to the first space.
        // Collecting these in sets counts connections rather than requests.
        const std::string connection = line.substr(0, line.find(' '));
        if (line.find(" HEAD /m/") != std::string::npos) {
            headConnections.insert(connection);
        } else if (line.find(" GET /m/") != std::string::npos) {
            getConnections.insert(connection);
        }
    }
    // Guards the upper limits, which would also hold if no log line had matched.
    EXPECT_GE(headConnections.size(), 1U);
    EXPECT_LE(headConnections.size(), 16U);
    // With 4 workers the limit is 20 connections for 200 bodies.
    EXPECT_LE(getConnections.size(), workers + 16) << "each worker's and the prefetch's";
    patcher->deleteRun();
}

}  // namespace
}  // namespace bmr::test
