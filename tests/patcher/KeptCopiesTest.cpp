// The record of a full copy in progress and the temporary directory's sweep: a record is
// believed only when it is whole and consistent, and a sweep keeps exactly the pairs it is
// told to keep.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "patcher/KeptCopies.h"
#include "patcher/ResumeRecord.h"
#include "support/TempDir.h"

namespace bmr {
namespace {
namespace fs = std::filesystem;

// Tests the two layers a resumed full copy rests on: the text form of its record, and the
// directory that pairs each record with a data file. sample() supplies one valid record, and
// with() changes a single member of its text, so a refusal can be blamed on that member. The
// directory tests commit a record, write data beside it and ask find() whether the pair counts.
// The sweep test mixes good pairs, halves of pairs and foreign entries, then checks exactly what
// survives.
ResumeRecord sample() {
    ResumeRecord r;
    r.name = "maps/big pack.dat";
    r.hash = "0123456789abcdef0123456789abcdef01234567";
    r.compHash = "fedcba9876543210fedcba9876543210fedcba98";
    // Above 2,147,483,647, so a signed 32-bit step anywhere in writing or parsing would break the
    // round trip.
    r.size = 4'000'000'000;
    r.bit = 123'456'789;
    r.level = '9';
    r.combinedCrc = 0xdeadbeef;
    r.decoded = 17'000'000;
    r.written = 1'800'000'000;
    return r;
}

// The sample's text with one member's value replaced.
std::string with(const std::string& member, const std::string& value) {
    std::string text = resumeRecordText(sample());
    const std::string key = "\"" + member + "\":";
    const auto at = text.find(key) + key.size();
    // For a quoted value the search starts at its closing quote, so a comma or brace inside the
    // string cannot end it early, and the replaced span includes both quotes. A number is searched
    // from its first digit. An escaped quote would end the value too soon; the sample has none.
    const auto end = text.find_first_of(",}", text[at] == '"' ? text.find('"', at + 1) : at);
    return text.replace(at, end - at, value);
}

TEST(ResumeRecord, ReadsBackWhatItWrote) {
    EXPECT_EQ(parseResumeRecord(resumeRecordText(sample())), sample());
    ResumeRecord small = sample();
    small.size = 5;
    small.bit = 32;  // the first block, right after the header
    small.level = '1';
    small.decoded = 0;
    // A negative value is legal here, unlike in decoded, where -1 is refused below.
    small.written = -1;
    EXPECT_EQ(parseResumeRecord(resumeRecordText(small)), small);
}

TEST(ResumeRecord, AnythingButAWholeConsistentRecordIsNone) {
    const std::string text = resumeRecordText(sample());
    // A record cut short anywhere, as a full disk or a kill without the atomic rename would leave it.
    for (std::size_t n = 0; n + 1 < text.size(); ++n) {
        // Lengths run from 0 to size() - 2; the text lacking only its last character is not tried.
        EXPECT_EQ(parseResumeRecord(text.substr(0, n)), std::nullopt) << n;
    }
    // The rows below change one thing each: the same value put back is the same record.
    for (const char* member : {"version", "name", "hash", "compHash", "size", "bit", "level", "written"}) {
        const auto value = nlohmann::ordered_json::parse(text).at(member).dump();
        // Guards the table: if with() garbled the text, a row would be refused for that reason and
        // pass without testing its own change.
        ASSERT_EQ(parseResumeRecord(with(member, value)), sample()) << member;
    }
    // The limits follow from the sample: 4,000,000,000 bytes are 32,000,000,000 bits, so that
    // position is already one past the last bit. The overflow rows use 2^64, 2^32 and 2^63, the
    // first values that do not fit. "123456789.0" equals the sample's number but is a JSON float,
    // so the type counts as well. Trailing spaces are valid JSON, which leaves the length limit as
    // the reason to refuse the last row.
    const std::pair<const char*, std::string> rows[] = {
        {"another version", with("version", "2")},
        {"no name", with("name", "\"\"")},
        {"a digest in capitals", with("hash", "\"0123456789ABCDEF0123456789ABCDEF01234567\"")},
        {"a short digest", with("hash", "\"0123\"")},
        {"compHash a number", with("compHash", "5")},
        {"size as text", with("size", "\"4000000000\"")},
        {"negative decoded length", with("decoded", "-1")},
        {"fractional bit", with("bit", "123456789.0")},
        {"bit beyond 64 bits", with("bit", "18446744073709551616")},
        {"bit inside the header", with("bit", "31")},
        {"bit past the copy", with("bit", "32000000000")},
        {"level 0", with("level", "0")},
        {"level 10", with("level", "10")},
        {"crc beyond 32 bits", with("combinedCrc", "4294967296")},
        {"written beyond 63 bits", with("written", "9223372036854775808")},
        {"a member more", with("written", "1, \"extra\": 1")},
        {"not an object", "[" + text + "]"},
        {"not JSON", "name maps/big pack.dat\n"},
        {"too large", text + std::string(RESUME_RECORD_MAX_BYTES, ' ')},
    };
    for (const auto& [label, damaged] : rows) {
        EXPECT_EQ(parseResumeRecord(damaged), std::nullopt) << label << ": " << damaged;
    }
}

// The temporary stream closes at the end of the statement, so the bytes can be seen by the next
// check. The parent directory must exist already.
void write(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

TEST(KeptCopies, NamesStayInTheDirectoryAndFindChecksThePair) {
    const test::TempDir dir;
    const KeptCopies copies(dir.path());
    for (const char* name : {"../../outside", "a/b/c.dat", "C:\\x", "/etc/passwd"}) {
        // Joining an absolute name with operator/ would drop the directory, and ".." would climb
        // out of it. An equal parent shows the name became a single path component.
        EXPECT_EQ(copies.dataOf(name).parent_path(), dir.path()) << name;
        EXPECT_EQ(copies.recordOf(name).parent_path(), dir.path()) << name;
    }
    EXPECT_NE(copies.dataOf("a"), copies.dataOf("b"));

    ResumeRecord record = sample();
    copies.commit(record);
    EXPECT_EQ(copies.find(record.name), std::nullopt) << "no data beside it";
    // One byte short, 16,999,999 against 17,000,000, is the closest length that must be refused.
    write(copies.dataOf(record.name), std::string(record.decoded - 1, 'x'));
    EXPECT_EQ(copies.find(record.name), std::nullopt) << "data shorter than the record";
    write(copies.dataOf(record.name), std::string(record.decoded + 10, 'x'));
    EXPECT_EQ(copies.find(record.name), record) << "bytes past the record are cut later";
    // Another file's record under this name's key was not written for it.
    ResumeRecord other = record;
    other.name = "other";
    fs::rename(copies.recordOf(record.name), copies.recordOf("other"));
    // The record is intact and the data long enough, so only the name inside it can make find()
    // refuse.
    write(copies.recordOf(record.name), resumeRecordText(other));
    EXPECT_EQ(copies.find(record.name), std::nullopt);
    // Both files go even though find() has just refused the pair.
    copies.discard(record.name);
    EXPECT_FALSE(fs::exists(copies.dataOf(record.name)));
    EXPECT_FALSE(fs::exists(copies.recordOf(record.name)));
}

TEST(KeptCopies, SweepKeepsOnlyAcceptedPairs) {
    const test::TempDir scratch;
    const fs::path temp = scratch.path() / ".temp";
    fs::create_directories(scratch.path() / "precious");
    write(scratch.path() / "precious/save.dat", "keep me");
    const KeptCopies copies(temp);
    const auto keepPair = [&](const std::string& name) {
        ResumeRecord r = sample();
        r.name = name;
        copies.commit(r);
        // Data of exactly the decoded length makes a complete pair, so a later removal is due to
        // the predicate or to a half taken away.
        write(copies.dataOf(name), std::string(r.decoded, 'd'));
    };
    fs::create_directories(temp / "sub");
    keepPair("kept");
    keepPair("refused");
    keepPair("no data");
    fs::remove(copies.dataOf("no data"));
    write(copies.dataOf("no record"), "d");
    write(temp / "bmr-abc123", "a partial patch");
    write(temp / "sub/x", "scratch");
    write(temp / (keptCopyKey("damaged") + ".resume"), "{\"version\":1");
    // Deleting through this link would destroy the file outside; the sweep has to remove the link
    // itself.
    fs::create_directory_symlink(scratch.path() / "precious", temp / "link");

    // The predicate would accept "no data" too, so that record must go for its missing half alone.
    copies.sweep([](const ResumeRecord& r) { return r.name != "refused"; });
    std::set<fs::path> left;
    for (const auto& entry : fs::directory_iterator(temp)) {
        left.insert(entry.path().filename());
    }
    EXPECT_EQ(left, (std::set<fs::path>{copies.dataOf("kept").filename(), copies.recordOf("kept").filename()}));
    EXPECT_EQ(copies.find("kept")->name, "kept");
    EXPECT_TRUE(fs::exists(scratch.path() / "precious/save.dat"));

    // Nothing kept: the directory goes too.
    copies.sweep([](const ResumeRecord&) { return false; });
    // symlink_status() looks at the name itself, so even a dangling link would count as still
    // there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
    // A link of the directory's name is not followed; it and a file of that name stay.
    fs::create_directory_symlink(scratch.path() / "precious", temp);
    copies.sweep([](const ResumeRecord&) { return false; });
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(temp)));
    EXPECT_TRUE(fs::exists(scratch.path() / "precious/save.dat"));
    // Removes the link, not its target, and frees the name for the plain file written next.
    fs::remove(temp);
    write(temp, "the player's");
    copies.sweep([](const ResumeRecord&) { return true; });
    EXPECT_TRUE(fs::is_regular_file(temp));
}

}  // namespace
}  // namespace bmr
