// A large full copy that a run could not finish (its only mirror broke off, as when the
// launcher is closed or killed) is continued by the next run from the last record, with a
// Range request from the byte that holds the next block's first bit; every other answer,
// and anything about the kept pair that does not match, starts the file over from its first
// byte, never with wrong bytes. Scripted TLS mirrors answer byte for byte and record every
// request; the run has two threads, so the decoder's pool is in play.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "PatcherTestSupport.h"
#include "ScriptedReplies.h"
#include "patcher/KeptCopies.h"
#include "patcher/Patcher.h"
#include "patcher/PatcherErrors.h"
#include "support/ScriptedTlsServer.h"
#include "support/TestCA.h"

namespace bmr::test {
namespace {

constexpr std::int64_t NOW = 1'800'000'000;
constexpr std::int64_t DAY = 24 * 3600;
constexpr std::uint64_t RECORD_EVERY = 150'000;

struct Copy {
    std::string content;
    std::string compressed;  // 100 kB blocks: a record every few blocks
};

const Copy& copy() {
    static const Copy c = [] {
        Copy x;
        x.content = randomBytes(600'000, 11);
        x.compressed = bzip2Fast(x.content);
        return x;
    }();
    return c;
}

// An installation and the site that serves its mirror list and manifest; the mirror is a
// scripted one, new for each run.
class Site {
public:
    explicit Site(const TestCA& ca)
        : nginx_(root_.path()),
          settings_(loopbackSettings(loopbackEndpoints(nginx_.url(), nginx_.url(), nginx_.url()), install_.path())) {
        settings_.endpoints.caBundle = ca.caCertPath();
    }

    // One run on game.bin with that mirror alone: its console, and what the file counted.
    struct Outcome {
        std::string console;
        std::int64_t downloaded = 0;
        bool installed = false;
    };
    Outcome update(const ScriptedTlsServer& mirror, std::int64_t now = NOW) { return update(mirror.port(), now, 2); }
    Outcome update(int mirrorPort, std::int64_t now, unsigned threads) {
        const std::string url = "https://127.0.0.1:" + std::to_string(mirrorPort) + "/m/";
        writeFile(root_.path() / "api/mirrors", nlohmann::ordered_json{url}.dump());
        writeFile(root_.path() / "content/patchmanifest.txt",
                  nlohmann::ordered_json{{"game.bin",
                                          {{"only", {"linux"}},
                                           {"hash", sha1Hex(copy().content)},
                                           {"dl", "game.bin.bz2"},
                                           {"compHash", "c0"},
                                           {"patches", nlohmann::ordered_json::object()}}}}
                      .dump());
        MessageQueue queue;
        std::ostringstream console;
        PatcherEnvironment env = testEnvironment(console, threads);
        env.keepCopiesFrom = 1;
        env.recordEvery = RECORD_EVERY;
        env.wallClock = [now] { return now; };
        Patcher patcher(queue, settings_, env);
        Outcome outcome;
        if (patcher.files().size() == 1) {
            try {
                patcher.files().front()->update();
                outcome.installed = true;
            } catch (const std::exception&) {
            }
            outcome.downloaded = patcher.files().front()->downloaded();
        }
        patcher.deleteRun();
        outcome.console = console.str();
        return outcome;
    }

    fs::path installed() const { return install_.path() / "game.bin"; }
    fs::path temp() const { return install_.path() / ".temp"; }
    KeptCopies kept() const { return KeptCopies(temp()); }

private:
    TempDir root_, install_;
    Nginx nginx_;
    Settings settings_;
};

enum class Kept {
    AsLeft,
    BytesPastRecord,
    ShorterThanRecord,
    DamagedRecord,
    OtherHash,
    OtherCompHash,
    OtherSize,
    WeekOld,
    DamagedPrefix
};
enum class Answer { Part, Whole, OtherPart };

TEST(ContinueAfterRestart, KeptCopyContinuesOrStartsOver) {
    // A mirror whose part is refused is hung up on while it still writes.
    std::signal(SIGPIPE, SIG_IGN);
    const Copy& c = copy();
    const std::size_t total = c.compressed.size();
    const std::size_t cut = total * 3 / 5;
    struct Row {
        const char* label;
        Kept kept;
        Answer answer;
        bool continues;  // the second run asks for the rest and says so
        std::int64_t now = NOW;
    };
    const Row rows[] = {
        {"continued", Kept::AsLeft, Answer::Part, true},
        {"bytes past the record are cut", Kept::BytesPastRecord, Answer::Part, true},
        {"mirror answers 200", Kept::AsLeft, Answer::Whole, false},
        {"mirror answers another part", Kept::AsLeft, Answer::OtherPart, false},
        {"file shorter than the record", Kept::ShorterThanRecord, Answer::Whole, false},
        {"damaged record", Kept::DamagedRecord, Answer::Whole, false},
        {"record of another hash", Kept::OtherHash, Answer::Whole, false},
        {"record of another compHash", Kept::OtherCompHash, Answer::Whole, false},
        {"record of another size", Kept::OtherSize, Answer::Whole, false},
        {"record over a week old", Kept::WeekOld, Answer::Whole, false, NOW + 8 * DAY},
        {"kept bytes damaged", Kept::DamagedPrefix, Answer::Part, true},
    };
    TestCA ca;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Site site(ca);
        {
            // The first run's only mirror breaks off: the copy so far is kept for the next.
            ScriptedTlsServer first(ca, {headReply(total), cutAt(c.compressed, cut)});
            const auto outcome = site.update(first);
            ASSERT_FALSE(outcome.installed) << outcome.console;
        }
        const auto record = site.kept().find("game.bin");
        ASSERT_TRUE(record) << "no record kept";
        const std::size_t offset = record->bit / 8;
        ASSERT_GT(offset, 0U);
        ASSERT_LT(offset, cut);
        // The blocks that came whole before the cut, decoded and recorded as the run gave up.
        ASSERT_GT(record->decoded, 0U);
        EXPECT_GT(offset, cut - 120'000) << "more than one block lost";
        EXPECT_EQ(record->size, total);
        EXPECT_EQ(record->written, NOW);
        EXPECT_TRUE(c.content.starts_with(readFile(site.kept().dataOf("game.bin")).substr(0, record->decoded)));

        ResumeRecord changed = *record;
        const fs::path data = site.kept().dataOf("game.bin");
        switch (row.kept) {
            case Kept::AsLeft:
            case Kept::WeekOld:
                break;
            case Kept::BytesPastRecord: {
                std::ofstream(data, std::ios::binary | std::ios::app) << std::string(5000, 'x');
                break;
            }
            case Kept::ShorterThanRecord:
                fs::resize_file(data, record->decoded - 1);
                break;
            case Kept::DamagedRecord: {
                const std::string text = resumeRecordText(*record);
                writeFile(site.kept().recordOf("game.bin"), text.substr(0, text.size() / 2));
                break;
            }
            case Kept::OtherHash:
                changed.hash = sha1Hex("older content");
                break;
            case Kept::OtherCompHash:
                changed.compHash = "c1";
                break;
            case Kept::OtherSize:
                changed.size = total + 1;
                break;
            case Kept::DamagedPrefix: {
                std::fstream f(data, std::ios::binary | std::ios::in | std::ios::out);
                f.seekp(static_cast<std::streamoff>(record->decoded / 2));
                f.put(static_cast<char>(c.content[record->decoded / 2] ^ 0x20));
                break;
            }
        }
        if (!(changed == *record)) {
            site.kept().commit(changed);
        }

        std::vector<Action> script = {headReply(total)};
        std::vector<std::optional<std::string>> ranges;  // of the second run's GETs
        const std::string range = "bytes=" + std::to_string(offset) + "-";
        switch (row.answer) {
            case Answer::Part:
                script.push_back(part(c.compressed, offset, total));
                ranges = {range};
                break;
            case Answer::Whole:
                script.push_back(whole(c.compressed));
                ranges = {row.continues || row.kept == Kept::AsLeft ? std::optional(range) : std::nullopt};
                break;
            case Answer::OtherPart:
                script.push_back(part(c.compressed, offset + 7, total));
                script.push_back(whole(c.compressed));
                ranges = {range, std::nullopt};
                break;
        }
        if (row.kept == Kept::DamagedPrefix) {
            // Its digest is wrong at the end: the same mirror sends the whole copy.
            script.push_back(whole(c.compressed));
            ranges.push_back(std::nullopt);
        }
        ScriptedTlsServer second(ca, script);
        const auto outcome = site.update(second, row.now);
        SCOPED_TRACE(outcome.console);
        EXPECT_TRUE(outcome.installed);
        EXPECT_TRUE(readFile(site.installed()) == c.content);
        const auto requests = second.requests();
        ASSERT_EQ(requests.size(), ranges.size() + 1);
        EXPECT_TRUE(requests[0].head.starts_with("HEAD "));
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            EXPECT_TRUE(requests[i + 1].head.starts_with("GET ")) << i;
            EXPECT_EQ(rangeOf(requests[i + 1]), ranges[i]) << "GET " << i;
        }
        const std::string continuing = "game.bin: continuing from an earlier run at " + std::to_string(offset) +
                                       " of " + std::to_string(total) + " bytes\n";
        EXPECT_EQ(outcome.console.find(continuing) != std::string::npos, row.continues);
        EXPECT_EQ(outcome.console.find("resuming"), std::string::npos);
        // The progress counts the bytes already there as received; a copy started over
        // counts what it fetched again.
        std::int64_t downloaded = static_cast<std::int64_t>(total);
        if (row.kept == Kept::DamagedPrefix) {
            EXPECT_NE(outcome.console.find("game.bin: Hash mismatch"), std::string::npos);
            downloaded += static_cast<std::int64_t>(total);
        }
        EXPECT_EQ(outcome.downloaded, downloaded);
        // An installed file leaves nothing behind.
        EXPECT_FALSE(fs::exists(site.temp()));
    }
}

// The process killed outright while the copy comes in, whenever that is: the record it
// committed last is whole, and the next run continues from it. Both children fork from a
// process without threads: the stalling mirror runs in one of its own.
TEST(ContinueAfterRestart, KilledRunIsContinued) {
    const Copy& c = copy();
    const std::size_t total = c.compressed.size();
    TestCA ca;
    Site site(ca);
    int portPipe[2];
    ASSERT_EQ(::pipe(portPipe), 0);
    const pid_t mirror = ::fork();
    if (mirror == 0) {
        // Sends most of the copy, then nothing, until it is killed.
        const ScriptedTlsServer server(
            ca, {headReply(total),
                 ScriptedTlsServer::hang(headers("200 OK", total) + c.compressed.substr(0, total * 4 / 5))});
        const int port = server.port();
        if (::write(portPipe[1], &port, sizeof port) != sizeof port) {
            ::_exit(1);
        }
        for (;;) {
            ::pause();
        }
    }
    // Whatever the test's verdict, no child outlives it.
    struct Reaped {
        pid_t pid;
        ~Reaped() {
            if (pid > 0 && ::kill(pid, SIGKILL) == 0) {
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reapMirror{mirror};
    int port = 0;
    ASSERT_EQ(::read(portPipe[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    ::close(portPipe[0]);
    ::close(portPipe[1]);
    const pid_t run = ::fork();
    if (run == 0) {
        // One thread decodes each block as it is fed, so records come while the mirror stalls.
        site.update(port, NOW, 1);
        ::_exit(0);
    }
    // Killed as soon as it has committed a record: it may be writing the next one.
    const KeptCopies kept = site.kept();
    int status = 0;
    bool ended = false;
    while (!kept.find("game.bin") && !(ended = ::waitpid(run, &status, WNOHANG) == run)) {
        ::usleep(2000);
    }
    ::kill(run, SIGKILL);
    if (!ended) {
        ::waitpid(run, &status, 0);
    }
    const auto record = kept.find("game.bin");
    ASSERT_TRUE(record) << "the run ended without a record, status " << status;

    const std::size_t offset = record->bit / 8;
    ScriptedTlsServer second(ca, {headReply(total), part(c.compressed, offset, total)});
    const auto outcome = site.update(second);
    SCOPED_TRACE(outcome.console);
    EXPECT_TRUE(readFile(site.installed()) == c.content);
    const auto requests = second.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(rangeOf(requests[1]), "bytes=" + std::to_string(offset) + "-");
    EXPECT_NE(outcome.console.find("game.bin: continuing from an earlier run at " + std::to_string(offset) + " of "),
              std::string::npos);
    EXPECT_FALSE(fs::exists(site.temp()));
}

// What a run is built with decides which kept copies are still worth their room: only a pair
// whose file is in the manifest with the same hash and compHash, whose size a mirror still
// announces and whose record is less than a week old stays, and nothing else in ".temp".
// deleteRun then keeps it too, since the file was not brought up to date.
TEST(ContinueAfterRestart, RunKeepsOnlyCopiesStillWorthContinuing) {
    TempDir root, install;
    Nginx nginx(root.path());
    const std::string big(300000, 'b');
    const std::string bigCopy = bzip2(big);
    const std::string small = "small";
    writeFile(root.path() / "m/big.bin", bigCopy);
    writeFile(root.path() / "m/small.bin", bzip2(small));
    writeFile(root.path() / "api/mirrors", nlohmann::ordered_json{nginx.url() + "/m/"}.dump());
    const auto entry = [](const std::string& content) {
        return nlohmann::ordered_json{{"only", {"linux"}},
                                      {"hash", sha1Hex(content)},
                                      {"dl", nullptr},
                                      {"compHash", "c0"},
                                      {"patches", nlohmann::ordered_json::object()}};
    };
    writeFile(root.path() / "content/patchmanifest.txt",
              nlohmann::ordered_json{{"big.bin", entry(big)}, {"small.bin", entry(small)}}.dump());
    const Settings settings =
        loopbackSettings(loopbackEndpoints(nginx.url(), nginx.url(), nginx.url()), install.path());
    const fs::path temp = install.path() / ".temp";
    const KeptCopies kept(temp);

    struct Pair {
        const char* label;
        std::string name, content;
        std::function<void(ResumeRecord&)> change;
        bool stays;
    };
    const Pair pairs[] = {
        {"matches", "big.bin", big, [](ResumeRecord&) {}, true},
        {"no longer in the manifest", "gone.bin", big, [](ResumeRecord&) {}, false},
        {"another hash", "small.bin", small, [](ResumeRecord& r) { r.hash = sha1Hex("old"); }, false},
    };
    const auto keep = [&](const Pair& p, std::int64_t written) {
        ResumeRecord r;
        r.name = p.name;
        r.hash = sha1Hex(p.content);
        r.compHash = "c0";
        r.size = bigCopy.size();
        r.bit = 40;
        r.level = '9';
        r.decoded = 1000;
        r.written = written;
        p.change(r);
        kept.commit(r);
        writeFile(kept.dataOf(p.name), std::string(r.decoded, 'b'));
    };
    const auto prepare = [&](const std::function<void(ResumeRecord&)>& changeBig) {
        fs::create_directories(temp);
        for (const auto& p : pairs) {
            keep(p, NOW - DAY);
        }
        ResumeRecord r = *kept.find("big.bin");
        changeBig(r);
        kept.commit(r);
        writeFile(temp / "bmr-partial-patch", "p");
        fs::create_directories(temp / "scratch");
        writeFile(temp / "scratch/x", "x");
    };
    // What .temp holds once a run is built at that time, and whether big.bin's copy is still
    // kept after its deleteRun (the run updated nothing).
    const auto build = [&](std::int64_t now) {
        MessageQueue queue;
        std::ostringstream console;
        PatcherEnvironment env = testEnvironment(console);
        env.keepCopiesFrom = 1;
        env.wallClock = [now] { return now; };
        Patcher run(queue, settings, env);
        std::set<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
            names.insert(it->path().filename().string());
        }
        run.deleteRun();
        return std::make_pair(names, kept.find("big.bin").has_value());
    };
    const std::set<std::string> bigPair = {kept.dataOf("big.bin").filename().string(),
                                           kept.recordOf("big.bin").filename().string()};
    {
        SCOPED_TRACE("a day old");
        prepare([](ResumeRecord&) {});
        EXPECT_EQ(build(NOW), std::make_pair(bigPair, true));
    }
    {
        SCOPED_TRACE("eight days old");
        prepare([](ResumeRecord&) {});
        EXPECT_EQ(build(NOW + 8 * DAY), std::make_pair(std::set<std::string>{}, false));
        EXPECT_FALSE(fs::exists(temp)) << "nothing kept, nothing left";
    }
    const std::pair<const char*, std::function<void(ResumeRecord&)>> changes[] = {
        {"another compHash", [](ResumeRecord& r) { r.compHash = "c1"; }},
        {"another size", [](ResumeRecord& r) { r.size += 1; }},
    };
    for (const auto& [label, change] : changes) {
        SCOPED_TRACE(label);
        prepare(change);
        EXPECT_EQ(build(NOW), std::make_pair(std::set<std::string>{}, false));
    }
}

}  // namespace
}  // namespace bmr::test
