// The digest cache: which files a patch run reads, what it does with a cache it cannot
// trust, and that a launcher killed while saving leaves a whole cache.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include "PatcherTestSupport.h"
#include "patcher/DigestCache.h"
#include "patcher/Patcher.h"
#include "patcher/Sha1.h"
#include "platform/AtomicFile.h"
#include "support/Child.h"

namespace bmr::test {
namespace {

constexpr std::int64_t DAY = 24 * 3600;
const std::string OLD = std::string(20000, 'o') + "the content before the patch";

struct GameFile {
    std::string name;
    std::string content;
};
// Current from the start, current in a subdirectory, patched by the first run, downloaded by it.
const std::vector<GameFile> FILES = {{"a.bin", std::string(30000, 'a') + "alpha"},
                                     {"d/b.bin", std::string(20000, 'b') + "beta"},
                                     {"p.bin", std::string(20000, 'o') + "the content after the patch"},
                                     {"n.bin", std::string(10000, 'n') + "new"}};

std::set<std::string> allNames() {
    std::set<std::string> names;
    for (const auto& f : FILES) {
        names.insert(f.name);
    }
    return names;
}

void setMtime(const fs::path& path, const struct timespec& mtime) {
    const struct timespec times[2] = {mtime, mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct timespec mtimeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mtim;
}

// An installation served by nginx; every run counts the files whose content it hashes.
class DigestRuns : public ::testing::Test {
protected:
    DigestRuns() {
        nginx_ = std::make_unique<Nginx>(root_.path());
        writeFile(root_.path() / "api/mirrors", nlohmann::ordered_json({nginx_->url() + "/m/"}).dump());
        writeManifest(allNames());
        for (const auto& f : FILES) {
            writeFile(root_.path() / "m" / (f.name + ".bz2"), bzip2(f.content));
            if (f.name == "p.bin") {
                writeFile(install_.path() / f.name, OLD);
            } else if (f.name != "n.bin") {
                writeFile(install_.path() / f.name, f.content);
            }
        }
        // Installed long ago, as files of a real installation are.
        for (const char* name : {"a.bin", "d/b.bin", "p.bin"}) {
            setMtime(install_.path() / name, {1600000000, 0});
        }
        settings_ = loopbackSettings(loopbackEndpoints(nginx_->url(), nginx_->url(), nginx_->url()), install_.path());
    }

    void writeManifest(const std::set<std::string>& names) {
        nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
        for (const auto& f : FILES) {
            if (names.count(f.name) == 0) {
                continue;
            }
            nlohmann::ordered_json patches = nlohmann::ordered_json::object();
            if (f.name == "p.bin") {
                const std::string raw = rawBsdiffPatch(OLD, f.content);
                writeFile(root_.path() / "m/p.patch", bzip2(raw));
                patches[sha1Hex(OLD)] = {{"filename", "p.patch"}, {"patchHash", sha1Hex(raw)}, {"compPatchHash", "c"}};
            }
            manifest[f.name] = {{"only", {"linux"}}, {"hash", sha1Hex(f.content)}, {"dl", f.name + ".bz2"},
                                {"compHash", "c"}, {"patches", patches}};
        }
        writeFile(root_.path() / "content/patchmanifest.txt", manifest.dump());
    }

    // One whole run; returns the names whose content was hashed.
    std::set<std::string> run(std::optional<bool> verify = false) {
        std::set<std::string> hashed;
        std::mutex lock;
        console_.str("");
        PatcherEnvironment env = testEnvironment(console_, 2);
        env.verify = verify;
        env.wallClock = [this] { return now_; };
        env.hashFile = [&](const fs::path& path) {
            std::lock_guard guard(lock);
            hashed.insert(fs::relative(path, install_.path()).generic_string());
            return sha1OfFile(path);
        };
        MessageQueue queue;
        Patcher patcher(queue, settings_, env);
        patcher.run();
        patcher.deleteRun();
        filesDone_ = patcher.filesDone();
        return hashed;
    }

    fs::path cacheFile() const { return install_.path() / DigestCache::FILE_NAME; }

    std::set<std::string> cachedNames() const {
        const auto entries = decodeDigests(readFile(cacheFile()));
        std::set<std::string> names;
        for (const auto& [name, entry] : entries.value_or(DigestCache::Entries{})) {
            names.insert(name);
        }
        return names;
    }

    TempDir root_, install_;
    std::unique_ptr<Nginx> nginx_;
    Settings settings_;
    std::ostringstream console_;
    std::int64_t now_ = 1800000000;
    std::size_t filesDone_ = 0;
};

struct CacheCase {
    const char* label;
    // What happens to the installation (or its cache) between the first run and the second.
    void (*between)(const fs::path& install, const fs::path& cache);
    std::int64_t laterBy;           // seconds the wall clock moves between the runs
    std::optional<bool> verify;     // nullopt: from BLIMMERTON_VERIFY, which the case sets to "1"
    std::set<std::string> hashed;   // files the second run reads
};

void nothing(const fs::path&, const fs::path&) {}

void sameSizeRestoredMtime(const fs::path& install, const fs::path&) {
    const fs::path a = install / "a.bin";
    const auto mtime = mtimeOf(a);
    std::string content = readFile(a);
    content[0] = 'X';
    writeFile(a, content);
    setMtime(a, mtime);
}

void replacedByRename(const fs::path& install, const fs::path&) {
    const fs::path a = install / "a.bin";
    const auto mtime = mtimeOf(a);
    writeFile(install / "a.copy", readFile(a));
    setMtime(install / "a.copy", mtime);
    fs::rename(install / "a.copy", a);
}

void truncateCache(const fs::path&, const fs::path& cache) { fs::resize_file(cache, fs::file_size(cache) / 2); }

void garbageCache(const fs::path&, const fs::path& cache) { writeFile(cache, "\x89garbage\n{not json"); }

void wrongVersionCache(const fs::path&, const fs::path& cache) {
    std::string bytes = readFile(cache);
    const auto space = bytes.find(' ');
    const std::string own = std::to_string(DigestCache::VERSION);
    ASSERT_EQ(bytes.substr(space, own.size() + 2), " " + own + " ");
    bytes.replace(space + 1, own.size(), std::to_string(DigestCache::VERSION + 1));  // the body's checksum still matches
    writeFile(cache, bytes);
}

void hugeCache(const fs::path&, const fs::path& cache) {
    // Well-formed in every other respect, so only the size can be the reason to ignore it.
    std::string bytes = readFile(cache);
    std::string body = bytes.substr(bytes.find('\n') + 1) + std::string(100u << 20, ' ');
    writeFile(cache, "blimmerton-digests 1 " + sha1Hex(body) + "\n" + body);
}

class CacheTable : public DigestRuns, public ::testing::WithParamInterface<CacheCase> {};

TEST_P(CacheTable, SecondRunReadsOnlyWhatItCannotTrust) {
    const CacheCase& c = GetParam();
    EXPECT_EQ(run(), (std::set<std::string>{"a.bin", "d/b.bin", "p.bin"})) << "n.bin is downloaded, not read";
    EXPECT_EQ(filesDone_, FILES.size());
    ASSERT_EQ(cachedNames(), allNames()) << "downloaded and patched files are recorded too";

    c.between(install_.path(), cacheFile());
    now_ += c.laterBy;
    if (!c.verify) {
        ::setenv("BLIMMERTON_VERIFY", "1", 1);
    }
    const auto hashed = run(c.verify);
    ::unsetenv("BLIMMERTON_VERIFY");
    const std::string out = console_.str();
    SCOPED_TRACE(out);
    EXPECT_EQ(hashed, c.hashed);
    EXPECT_EQ(filesDone_, FILES.size());
    for (const auto& f : FILES) {
        EXPECT_EQ(readFile(install_.path() / f.name), f.content) << f.name;
        if (c.between != &sameSizeRestoredMtime || f.name != "a.bin") {
            EXPECT_NE(out.find(f.name + ": File is up to date."), std::string::npos) << f.name;
        }
    }

    // Whatever the second run found, it left a cache the third run can trust throughout.
    EXPECT_EQ(cachedNames(), allNames());
    EXPECT_EQ(run(), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CacheTable,
    ::testing::Values(
        CacheCase{"unchanged", nothing, 0, false, {}},
        CacheCase{"sixDaysLater", nothing, 6 * DAY, false, {}},
        CacheCase{"aWeekLater", nothing, 7 * DAY, false, allNames()},
        // Entries "verified" in what is now the future say nothing about the file.
        CacheCase{"clockSetBack", nothing, -3600, false, allNames()},
        // The change time cannot be restored.
        CacheCase{"sameSizeRestoredMtime", sameSizeRestoredMtime, 0, false, {"a.bin"}},
        CacheCase{"replacedByRename", replacedByRename, 0, false, {"a.bin"}},
        CacheCase{"truncatedCache", truncateCache, 0, false, allNames()},
        CacheCase{"garbageCache", garbageCache, 0, false, allNames()},
        CacheCase{"wrongVersionCache", wrongVersionCache, 0, false, allNames()},
        CacheCase{"hundredMegabyteCache", hugeCache, 0, false, allNames()},
        CacheCase{"verifyOption", nothing, 0, true, allNames()},
        CacheCase{"verifyEnvironment", nothing, 0, std::nullopt, allNames()}),
    [](const auto& row) { return std::string(row.param.label); });

TEST_F(DigestRuns, EntriesOfNamesLeftOutOfTheManifestAreDropped) {
    run();
    writeManifest({"a.bin", "p.bin"});
    EXPECT_EQ(run(), std::set<std::string>{});
    EXPECT_EQ(cachedNames(), (std::set<std::string>{"a.bin", "p.bin"}));
}

// A rewrite of the same size within one tick of the file system's clock keeps the whole
// identity. An entry recorded that close to the file's last change cannot tell such a
// rewrite from no change, so it is hashed again; one recorded clearly later is trusted.
// The recording moment is when the read began: a rewrite during a long hash keeps the
// identity as well, and the content read may be neither the old nor the new.
TEST(DigestCacheEntries, RecordedWithinATickOfTheLastChangeAreHashedAgain) {
    TempDir dir;
    writeFile(dir.path() / "f", "content");
    const std::int64_t changed = identifyFile(dir.path() / "f")->lastChange().seconds;
    const struct {
        std::int64_t readFrom;  // seconds between the last change and the start of the read
        std::int64_t hashTakes;
        int hashes;  // of two lookups
    } rows[] = {{0, 0, 2}, {1, 0, 2}, {2, 0, 2}, {3, 0, 1}, {600, 0, 1}, {1, 600, 2}, {3, 600, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.readFrom) + " s after the change, hashed in " + std::to_string(row.hashTakes));
        std::int64_t now = changed + row.readFrom;
        int hashes = 0;
        DigestCache cache(
            dir.path(),
            [&](const fs::path& path) {
                ++hashes;
                now += row.hashTakes;
                return sha1OfFile(path);
            },
            [&] { return now; }, true);
        EXPECT_EQ(cache.digestOf("f", dir.path() / "f"), sha1Hex("content"));
        EXPECT_EQ(cache.entries().at("f").verifiedAt, changed + row.readFrom);
        EXPECT_EQ(cache.digestOf("f", dir.path() / "f"), sha1Hex("content"));
        EXPECT_EQ(hashes, row.hashes);
    }
}

// After an install the cache records the file that was written, as its own handle saw it:
// another file put in its place a moment later, of the same size and times, is hashed.
TEST(DigestCacheEntries, AnInstallRecordsTheFileItWroteNotWhatIsThereNext) {
    TempDir dir;
    const fs::path target = dir.path() / "game.bin";
    platform::AtomicFile file(dir.path(), ".game.bin.");
    file.write("written content");
    const FileIdentity written = file.commit(target);
    writeFile(dir.path() / "impostor", "other content!!");
    setMtime(dir.path() / "impostor", mtimeOf(target));
    fs::rename(dir.path() / "impostor", target);

    int hashes = 0;
    DigestCache cache(
        dir.path(),
        [&](const fs::path& path) {
            ++hashes;
            return sha1OfFile(path);
        },
        [&] { return written.lastChange().seconds + 600; }, true);
    cache.recordWritten("game.bin", written, sha1Hex("written content"));
    EXPECT_EQ(cache.digestOf("game.bin", target), sha1Hex("other content!!"));
    EXPECT_EQ(hashes, 1);
}

// Nanoseconds since 1970 run out of 64 bits in 2262; a file's times go on after that.
TEST(DigestCacheEntries, TimesAfter2262AreKeptWhole) {
    TempDir dir;
    const fs::path f = dir.path() / "f";
    writeFile(f, "content");
    constexpr std::int64_t year2300 = 10413792000;
    setMtime(f, {year2300, 123456789});
    const auto identity = identifyFile(f);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->modified, (FileTime{year2300, 123456789}));

    int hashes = 0;
    const auto hasher = [&](const fs::path& path) {
        ++hashes;
        return sha1OfFile(path);
    };
    const auto clock = [] { return year2300 + 600; };
    DigestCache first(dir.path(), hasher, clock, true);
    first.digestOf("f", f);
    first.save({"f"});
    DigestCache second(dir.path(), hasher, clock, true);
    second.load();
    EXPECT_EQ(second.entries().at("f").identity, *identity);
    EXPECT_EQ(second.digestOf("f", f), sha1Hex("content"));
    EXPECT_EQ(hashes, 1) << "the reloaded entry is trusted";
}

// A child saves alternately two generations of a large cache until it is killed at a
// random moment; what is left must be one generation, whole.
TEST(DigestCacheSave, KillDuringSaveLeavesTheOldOrTheNewCache) {
    TempDir dir;
    writeFile(dir.path() / "file", "content");
    const std::string digests[2] = {sha1Hex("generation 0"), sha1Hex("generation 1")};
    std::vector<std::string> names;
    // Few enough that encoding (before the temporary file exists) stays short next to the
    // write and sync, also in sanitizer builds, so kills land mid-write often.
    for (int i = 0; i < 500; ++i) {
        names.push_back("data/dir" + std::to_string(i % 50) + "/file" + std::to_string(i) + ".bin");
    }
    names.push_back("generation");
    std::mt19937 random(12345);
    int killedMidWrite = 0;
    // Only a kill between the temporary file's creation and its rename proves anything new
    // (it leaves the temporary file behind); go on until a few such kills have happened.
    for (int round = 0; killedMidWrite < 3 && round < 300; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        Child child([&]() -> int {
            ::close(ready[0]);
            DigestCache cache(dir.path(), &sha1OfFile, [] { return std::int64_t{1800000000}; }, true);
            const FileIdentity file = *identifyFile(dir.path() / "file");
            for (const auto& name : names) {
                cache.recordWritten(name, file, digests[0]);
            }
            for (int generation = 0;; ++generation) {
                cache.recordWritten("generation", file, digests[generation % 2]);
                cache.save(names);
                if (generation == 0) {
                    (void)!::write(ready[1], "r", 1);
                }
            }
        });
        ::close(ready[1]);
        char byte = 0;
        const auto got = ::read(ready[0], &byte, 1);
        ::close(ready[0]);
        ::usleep(std::uniform_int_distribution<useconds_t>(0, 120000)(random));
        child.kill(SIGKILL);
        child.wait();
        ASSERT_EQ(got, 1) << "the child saved its first cache";

        const auto entries = decodeDigests(readFile(dir.path() / DigestCache::FILE_NAME));
        ASSERT_TRUE(entries.has_value()) << "round " << round;
        ASSERT_EQ(entries->size(), names.size()) << "round " << round;
        const std::string& generation = entries->at("generation").digest;
        EXPECT_TRUE(generation == digests[0] || generation == digests[1]) << "round " << round;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().filename().string().rfind(".digests.bmr-", 0) == 0) {
                ++killedMidWrite;
                fs::remove(entry.path());
            }
        }
    }
    EXPECT_EQ(killedMidWrite, 3);
}

TEST(DigestCacheLoad, RemovesOnlyTemporaryFilesAbandonedLongAgo) {
    TempDir dir;
    writeFile(dir.path() / ".digests.bmr-old", "left by a killed launcher");
    writeFile(dir.path() / ".digests.bmr-new", "another launcher is saving");
    writeFile(dir.path() / "game.bin", "old but no concern of the cache");
    for (const char* name : {".digests.bmr-old", "game.bin"}) {
        fs::last_write_time(dir.path() / name, fs::file_time_type::clock::now() - std::chrono::hours(2));
    }
    DigestCache cache(dir.path(), &sha1OfFile, [] { return std::int64_t{1800000000}; }, true);
    cache.load();
    EXPECT_FALSE(fs::exists(dir.path() / ".digests.bmr-old"));
    EXPECT_TRUE(fs::exists(dir.path() / ".digests.bmr-new"));
    EXPECT_TRUE(fs::exists(dir.path() / "game.bin"));
}

TEST(DigestCacheLoad, AFifoInThePlaceOfTheCacheIsNoCache) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / ".digests").c_str(), 0600), 0);
    DigestCache cache(dir.path(), &sha1OfFile, [] { return std::int64_t{1800000000}; }, true);
    cache.load();  // returns instead of waiting for a writer
    EXPECT_TRUE(fs::is_fifo(dir.path() / ".digests"));
}

}  // namespace
}  // namespace bmr::test
