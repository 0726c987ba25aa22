// The BSDIFF40 applier: patches made by Debian's bsdiff at test time must give the new
// file byte for byte; damaged and hostile patches must fail cleanly, and through a whole
// update they must leave the installed file alone, leave no temporary file and end in a
// full download, with memory staying small.

#include <gtest/gtest.h>

#include <bzlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "PatcherTestSupport.h"
#include "bzip2/Bzip2Pool.h"
#include "bzip2/Bzip2TestStreams.h"
#include "patcher/Bsdiff40.h"
#include "patcher/Patcher.h"
#include "patcher/PatcherErrors.h"
#include "patcher/ReadOnlyFile.h"
#include "patcher/Sha1.h"
#include "support/Child.h"

namespace bmr::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool RUNS_UNDER_ADDRESS_SANITIZER = true;
#else
constexpr bool RUNS_UNDER_ADDRESS_SANITIZER = false;
#endif


std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) {
        c = static_cast<char>(gen());
    }
    return s;
}

// bzip2 of data followed by `zeros` zero bytes, made in memory so that bombs cost no disk.
std::string bz(std::string_view data, std::uint64_t zeros = 0) {
    bz_stream s{};
    BZ2_bzCompressInit(&s, 9, 0, 0);
    std::string out;
    std::vector<char> buffer(1 << 16);
    const std::string zeroChunk(1 << 20, '\0');
    const auto pump = [&](std::string_view in, int action) {
        s.next_in = const_cast<char*>(in.data());
        s.avail_in = static_cast<unsigned>(in.size());
        int rc = 0;
        do {
            s.next_out = buffer.data();
            s.avail_out = static_cast<unsigned>(buffer.size());
            rc = BZ2_bzCompress(&s, action);
            out.append(buffer.data(), buffer.size() - s.avail_out);
        } while (action == BZ_FINISH ? rc != BZ_STREAM_END : s.avail_in > 0);
    };
    pump(data, BZ_RUN);
    for (std::uint64_t left = zeros; left > 0;) {
        const auto n = std::min<std::uint64_t>(left, zeroChunk.size());
        pump(std::string_view(zeroChunk.data(), n), BZ_RUN);
        left -= n;
    }
    pump({}, BZ_FINISH);
    BZ2_bzCompressEnd(&s);
    return out;
}

std::string unbz(std::string_view data) {
    bz_stream s{};
    BZ2_bzDecompressInit(&s, 0, 0);
    s.next_in = const_cast<char*>(data.data());
    s.avail_in = static_cast<unsigned>(data.size());
    std::string out;
    std::vector<char> buffer(1 << 16);
    int rc = BZ_OK;
    while (rc == BZ_OK) {
        s.next_out = buffer.data();
        s.avail_out = static_cast<unsigned>(buffer.size());
        rc = BZ2_bzDecompress(&s);
        out.append(buffer.data(), buffer.size() - s.avail_out);
    }
    BZ2_bzDecompressEnd(&s);
    return out;
}

std::string offt(std::int64_t v) {
    std::uint64_t m = v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
    std::string b(8, '\0');
    for (int i = 0; i < 8; ++i) {
        b[static_cast<std::size_t>(i)] = static_cast<char>(m >> (8 * i));
    }
    if (v < 0) {
        b[7] = static_cast<char>(b[7] | 0x80);
    }
    return b;
}

std::int64_t readOfft(std::string_view b) {
    std::uint64_t m = 0;
    for (int i = 7; i >= 0; --i) {
        m = (m << 8) | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
    }
    const auto magnitude = static_cast<std::int64_t>(m & ~(std::uint64_t{1} << 63));
    return (m >> 63) != 0 ? -magnitude : magnitude;
}

// Applies patch to old through the file layer, hashing the output in the same pass; once
// decoding the patch's blocks where they are needed and once ahead on a pool's threads,
// which must come to the same: the same bytes, or the same failure.
struct Applied {
    std::string content;
    std::string digest;
};
Applied applyOnce(const std::string& patch, const fs::path& oldFile, Bzip2Pool* pool) {
    const MemorySource source(patch);
    const ReadOnlyFile old(oldFile);
    Applied result;
    Sha1 sha;
    applyBsdiff40(
        source, old,
        [&](std::string_view piece) {
            EXPECT_LE(piece.size(), 1u << 20);
            sha.update(piece);
            result.content.append(piece);
        },
        BSDIFF_MAX_NEW_SIZE, pool);
    result.digest = sha.hexDigest();
    return result;
}
Applied applyToFile(const std::string& patch, const fs::path& oldFile) {
    static Bzip2Pool pool(2);
    std::optional<std::string> failure;
    Applied plain;
    try {
        plain = applyOnce(patch, oldFile, nullptr);
    } catch (const PatchApplyError& e) {
        failure = e.what();
    }
    try {
        const Applied ahead = applyOnce(patch, oldFile, &pool);
        EXPECT_FALSE(failure) << "only without the pool: " << *failure;
        EXPECT_TRUE(ahead.content == plain.content && ahead.digest == plain.digest) << "the pool's output differs";
    } catch (const PatchApplyError& e) {
        EXPECT_EQ(failure.value_or("applied"), e.what()) << "with the pool";
        throw;
    }
    return plain;
}

// A patch put together from its parts, so that every field can be set to what a hostile
// server would send. The parts describe a valid patch until a row changes them.
struct Parts {
    std::string magic = "BSDIFF40";
    std::vector<std::array<std::int64_t, 3>> triples;
    std::string diff;
    std::string extra;
    std::int64_t newSize = 0;
    std::optional<std::int64_t> controlLength;
    std::optional<std::int64_t> diffLength;
    std::optional<std::string> controlBlock;
    std::optional<std::string> diffBlock;
    std::optional<std::string> extraBlock;
    std::string trailing;

    std::string assemble() const {
        std::string control;
        for (const auto& t : triples) {
            control += offt(t[0]) + offt(t[1]) + offt(t[2]);
        }
        const std::string c = controlBlock.value_or(bz(control));
        const std::string d = diffBlock.value_or(bz(diff));
        const std::string e = extraBlock.value_or(bz(extra));
        return magic + offt(controlLength.value_or(static_cast<std::int64_t>(c.size()))) +
               offt(diffLength.value_or(static_cast<std::int64_t>(d.size()))) + offt(newSize) + c + d + e + trailing;
    }
};

// The current resident set, which a forked child shares with its parent at first.
long residentKiB() {
    long pages = 0;
    long resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm != nullptr) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

struct Fixture {
    const char* label;
    std::function<std::pair<std::string, std::string>()> make;  // old, new
    // Debian's bsdiff cannot map an empty file; these patches are put together the way it
    // would: everything from the extra block.
    bool assembled = false;
};

std::string assembledPatch(const std::string& newContent) {
    Parts p;
    if (!newContent.empty()) {
        p.triples = {{0, static_cast<std::int64_t>(newContent.size()), 0}};
    }
    p.extra = newContent;
    p.newSize = static_cast<std::int64_t>(newContent.size());
    return p.assemble();
}

class Bsdiff40Fixtures : public ::testing::TestWithParam<Fixture> {};

TEST_P(Bsdiff40Fixtures, GiveTheNewFileAndItsDigest) {
    const auto [oldContent, newContent] = GetParam().make();
    TempDir dir;
    writeFile(dir.path() / "old", oldContent);
    const std::string patch =
        GetParam().assembled ? assembledPatch(newContent) : rawBsdiffPatch(oldContent, newContent);
    const Applied result = applyToFile(patch, dir.path() / "old");
    EXPECT_TRUE(result.content == newContent) << "sizes " << result.content.size() << " / " << newContent.size();
    EXPECT_EQ(result.digest, sha1Hex(newContent));
    if (std::string(GetParam().label) == "bigWithNegativeSeek") {
        // The swapped halves only come out with a seek backwards in the old content.
        const std::string control = unbz(patch.substr(32, static_cast<std::size_t>(readOfft(patch.substr(8, 8)))));
        bool backwards = false;
        for (std::size_t i = 0; i + 24 <= control.size(); i += 24) {
            backwards = backwards || readOfft(std::string_view(control).substr(i + 16, 8)) < 0;
        }
        EXPECT_TRUE(backwards);
    }
}

std::string edited(std::string s, unsigned seed, int edits) {
    std::mt19937 gen(seed);
    for (int i = 0; i < edits; ++i) {
        s[gen() % s.size()] ^= static_cast<char>(1 + gen() % 255);
    }
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Bsdiff40Fixtures,
    ::testing::Values(
        Fixture{"emptyOld", [] { return std::pair{std::string(), randomBytes(5000, 1)}; }, true},
        Fixture{"emptyNew", [] { return std::pair{randomBytes(5000, 2), std::string()}; }, true},
        Fixture{"identical", [] { return std::pair{randomBytes(70000, 3), randomBytes(70000, 3)}; }},
        Fixture{"growth",
                [] {
                    const std::string base = randomBytes(40000, 4);
                    return std::pair{base, base.substr(0, 20000) + randomBytes(30000, 5) + base.substr(20000)};
                }},
        Fixture{"shrink",
                [] {
                    const std::string base = randomBytes(60000, 6);
                    return std::pair{base, base.substr(0, 10000) + base.substr(35000)};
                }},
        Fixture{"randomEdits",
                [] {
                    const std::string base = randomBytes(300000, 7);
                    return std::pair{base, edited(base, 8, 500)};
                }},
        Fixture{"bigWithNegativeSeek",
                [] {
                    const std::string a = randomBytes(8 << 20, 9);
                    const std::string b = randomBytes(8 << 20, 10);
                    return std::pair{a + b, edited(b + a, 11, 40)};
                }}),
    [](const auto& row) { return std::string(row.param.label); });

const std::string OLD = randomBytes(4096, 20);
constexpr std::int64_t TOP = std::numeric_limits<std::int64_t>::max();

// 1000 bytes patched from old[0..1000), 100 new bytes, then 2000 bytes from old[1500..3500).
Parts validParts() {
    Parts p;
    p.triples = {{1000, 100, 500}, {2000, 0, -3500}};
    p.diff = std::string(3000, '\0');
    p.diff[10] = 1;
    p.diff[2500] = 7;
    p.extra = randomBytes(100, 21);
    p.newSize = 3100;
    return p;
}

std::string validNew() {
    std::string s = OLD.substr(0, 1000) + randomBytes(100, 21) + OLD.substr(1500, 2000);
    s[10] = static_cast<char>(s[10] + 1);
    s[1100 + 1500] = static_cast<char>(s[1100 + 1500] + 7);
    return s;
}

std::string cutEnd(std::string s, std::size_t n) { return s.substr(0, s.size() - n); }

struct Hostile {
    const char* label;
    std::function<std::string()> patch;  // the decompressed patch
    const char* reason;                  // a fragment of the error
};

std::vector<Hostile> hostileTable() {
    const auto with = [](auto change) {
        return [change] {
            Parts p = validParts();
            change(p);
            return p.assemble();
        };
    };
    return {
        {"headerShort", [] { return validParts().assemble().substr(0, 31); }, "shorter than the 32-byte"},
        {"wrongMagic", with([](Parts& p) { p.magic = "BSDIFF41"; }), "does not begin with BSDIFF40"},
        {"negativeControlLength", with([](Parts& p) { p.controlLength = -5; }), "negative length"},
        {"negativeDiffLength", with([](Parts& p) { p.diffLength = -1; }), "negative length"},
        {"negativeNewSize", with([](Parts& p) { p.newSize = -3100; }), "negative length"},
        {"newSizeOverBound", with([](Parts& p) { p.newSize = TOP; }), "new size of"},
        {"controlLengthHuge", with([](Parts& p) { p.controlLength = TOP; }), "larger than the new content can need"},
        {"controlLengthPastEnd", with([](Parts& p) { p.controlLength = 100000; }), "past the end of the patch"},
        {"diffLengthPastEnd", with([](Parts& p) { p.diffLength = 4000; }), "past the end of the patch"},
        {"negativeTripleLength", with([](Parts& p) { p.triples[0][0] = -1; }), "negative length"},
        {"tripleWritesPastNewSize", with([](Parts& p) { p.triples[1][0] = 2001; }), "writes past the new size"},
        {"extraWritesPastNewSize", with([](Parts& p) { p.triples[0][1] = TOP; }), "writes past the new size"},
        {"readsPastOldEnd", with([](Parts& p) { p.triples[0][2] = 3000; }), "outside the old content"},
        {"readsBeforeOldStart", with([](Parts& p) { p.triples[0][2] = -1001; }), "outside the old content"},
        {"seekOverflows", with([](Parts& p) { p.triples[0][2] = TOP; }), "out of range"},
        {"spinningControl",
         with([](Parts& p) { p.triples.insert(p.triples.begin(), 4000, std::array<std::int64_t, 3>{0, 0, 0}); }),
         "write nothing"},
        // Fewer than the new size, which once bounded them: with a header of 2^38 bytes that
        // allowed hours without output.
        {"emptyTriplesBeforeAnyOutput",
         with([](Parts& p) { p.triples.insert(p.triples.begin(), 1000, std::array<std::int64_t, 3>{0, 0, 1}); }),
         "write nothing"},
        {"controlEndsEarly", with([](Parts& p) { p.triples.pop_back(); }), "control block ends early"},
        {"controlTruncated", with([](Parts& p) { p.controlBlock = cutEnd(bz(offt(1000) + offt(100) + offt(500)), 6); }),
         "control block"},
        {"diffTruncated", with([](Parts& p) { p.diffBlock = cutEnd(bz(p.diff), 6); }), "diff block"},
        {"extraTruncated", with([](Parts& p) { p.extraBlock = cutEnd(bz(p.extra), 6); }), "extra block"},
        {"diffNotBzip2", with([](Parts& p) { p.diffBlock = std::string(60, 'g'); }), "not valid bzip2 data"},
        {"trailingGarbage", with([](Parts& p) { p.trailing = "garbage"; }), "bytes after its bzip2 stream"},
        {"secondExtraStream", with([](Parts& p) { p.trailing = bz("more"); }), "bytes after its bzip2 stream"},
        {"diffBomb", with([](Parts& p) { p.diffBlock = bz(p.diff, std::uint64_t{256} << 20); }),
         "diff block holds more data"},
    };
}

TEST(Bsdiff40Hostile, ValidPartsApply) {
    TempDir dir;
    writeFile(dir.path() / "old", OLD);
    const Applied result = applyToFile(validParts().assemble(), dir.path() / "old");
    EXPECT_TRUE(result.content == validNew());
}

// A patch whose extra block is 20,000 tiny bzip2 blocks and whose diff block is blocks
// with false magics in their tables: it applies, with the pool as without, as fast as
// the crafted streams of the bzip2 tests let their readers go.
TEST(Bsdiff40Hostile, CraftedBlocksApply) {
    TempDir dir;
    writeFile(dir.path() / "old", OLD);
    Parts p;
    const std::string tiny = "blimmer";
    const std::string magics = everyValueThen(spelling(BZIP2_BLOCK_MAGIC, 5), 200, 21);
    const std::size_t copies = 3000 / magics.size() + 1;
    for (std::size_t i = 0; i < 20000; ++i) {
        p.extra += tiny;
    }
    p.diffBlock = repeatBlock(compressWith(magics, 9), copies);
    p.extraBlock = repeatBlock(compressWith(tiny, 9), 20000);
    // The diff block decodes to whole copies; the control data uses its first 3000 bytes
    // and the applier wants the block used up, so the last triple takes the rest as diff.
    const auto rest = static_cast<std::int64_t>(copies * magics.size() - 3000);
    p.triples = {{3000, static_cast<std::int64_t>(p.extra.size()), -3000}, {rest, 0, 0}};
    p.newSize = static_cast<std::int64_t>(3000 + p.extra.size()) + rest;
    std::string want;
    std::string diffAll;
    for (std::size_t i = 0; i < copies; ++i) {
        diffAll += magics;
    }
    for (std::size_t i = 0; i < 3000; ++i) {
        want += static_cast<char>(OLD[i] + diffAll[i]);
    }
    want += p.extra;
    for (std::int64_t i = 0; i < rest; ++i) {
        want += static_cast<char>(OLD[static_cast<std::size_t>(i)] + diffAll[3000 + static_cast<std::size_t>(i)]);
    }
    const Applied result = applyToFile(p.assemble(), dir.path() / "old");
    EXPECT_TRUE(result.content == want) << result.content.size() << " bytes, not " << want.size();
}

TEST(Bsdiff40Hostile, EachFailsCleanly) {
    TempDir dir;
    writeFile(dir.path() / "old", OLD);
    for (const auto& row : hostileTable()) {
        SCOPED_TRACE(row.label);
        try {
            applyToFile(row.patch(), dir.path() / "old");
            ADD_FAILURE() << "applied";
        } catch (const PatchApplyError& e) {
            EXPECT_NE(std::string(e.what()).find(row.reason), std::string::npos) << e.what();
        }
    }
}

// Through a whole update, in a child process so that its peak memory can be read: each
// hostile patch (the right digest, so that it gets applied) fails, the installed file
// stays as it was, nothing is left in the temporary directory, and the update then
// downloads the full copy.
TEST(Bsdiff40Hostile, UpdateFallsBackToTheFullCopyWithSmallMemory) {
    TempDir root;
    TempDir install;
    const std::string newContent = validNew();
    writeFile(root.path() / "m/new.bz2", bzip2(newContent));
    nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
    std::vector<std::pair<std::string, std::string>> expected;  // name, reason
    const auto addFile = [&](const std::string& name, const std::string& served, const std::string& patchHash,
                             const std::string& reason) {
        writeFile(root.path() / "m/p" / (name + ".patch"), served);
        writeFile(install.path() / name, OLD);
        nlohmann::ordered_json patches = {
            {sha1Hex(OLD), {{"filename", "p/" + name + ".patch"}, {"patchHash", patchHash}, {"compPatchHash", "x"}}}};
        manifest[name] = {{"only", {"linux"}}, {"hash", sha1Hex(newContent)}, {"dl", "new.bz2"},
                          {"compHash", "x"}, {"patches", patches}};
        expected.emplace_back(name, reason);
    };
    for (const auto& row : hostileTable()) {
        const std::string raw = row.patch();
        addFile(row.label, bzip2(raw), sha1Hex(raw), row.reason);
    }
    // The patch download itself: a bzip2 stream that inflates far past what its header
    // allows, and a body far larger than the full copy it stands for.
    const std::string header = "BSDIFF40" + offt(0) + offt(0) + offt(std::int64_t{1} << 30);
    addFile("patchBomb", bz(validParts().assemble(), std::uint64_t{256} << 20), "x", "larger than its header allows");
    addFile("patchTooLong", bz(header + randomBytes(3 << 20, 22)), "x", "sends more than");
    writeFile(root.path() / "content/patchmanifest.txt", manifest.dump());
    Nginx nginx(root.path());
    writeFile(root.path() / "api/mirrors", nlohmann::ordered_json({nginx.url() + "/m/"}).dump());
    const Settings settings = loopbackSettings(loopbackEndpoints(nginx.url(), nginx.url(), nginx.url()), install.path());

    const int status = exitStatusInChild([&] {
        // The first error loads the debug information its trace needs: memory of the crash
        // report, not of the update.
        try {
            throw PatchApplyError("warm-up");
        } catch (const PatchApplyError&) {
        }
        // What the child maps from its parent counts in its peak; only the growth is the update's.
        const long atStart = residentKiB();
        bool ok = true;
        const auto check = [&ok](bool condition, const std::string& what) {
            if (!condition) {
                std::fprintf(stderr, "%s\n", what.c_str());
                ok = false;
            }
        };
        MessageQueue queue;
        std::ostringstream console;
        Patcher patcher(queue, settings, testEnvironment(console));
        const fs::path temp = install.path() / ".temp";
        const std::size_t managed = patcher.files().size();
        check(managed == expected.size(), "the run manages " + std::to_string(managed) + " files");
        for (std::size_t i = 0; i < std::min(managed, expected.size()); ++i) {
            const auto& file = patcher.files()[i];
            const auto& [name, reason] = expected[i];
            try {
                file->doPatch(*file->getPatch());
                check(false, name + ": patch applied");
            } catch (const PatchApplyError& e) {
                check(std::string(e.what()).find(reason) != std::string::npos, name + ": " + e.what());
            } catch (const std::exception& e) {
                check(false, name + ": other failure: " + e.what());
            }
            check(readFile(install.path() / name) == OLD, name + ": installed file changed");
            check(fs::is_empty(temp), name + ": temporary file left");
            try {
                file->update();
            } catch (const std::exception& e) {
                check(false, name + ": update failed: " + e.what());
            }
            check(readFile(install.path() / name) == newContent, name + ": no full download");
            check(console.str().find(name + ": Patching failed! Downloading fresh...") != std::string::npos,
                  name + ": no fallback line");
            check(fs::is_empty(temp), name + ": temporary file left after the update");
        }
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const long growth = usage.ru_maxrss - atStart;
        std::fprintf(stderr, "peak resident memory grew by %ld KiB\n", growth);
        // AddressSanitizer keeps freed blocks in quarantine, so there the peak counts every
        // block the run ever freed; the plain build checks the bound.
        if (!RUNS_UNDER_ADDRESS_SANITIZER) {
            check(growth < 40 * 1024, "peak resident memory grew by " + std::to_string(growth) + " KiB");
        }
        std::fflush(stderr);
        return ok ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "see the child's lines above";
}

}  // namespace
}  // namespace bmr::test
