// The saved-logins file against fixtures made by the reference tools (make_fixtures.py):
// what each file loads as, and that writing the loaded record back gives the reference bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "TestSupport.h"
#include "savedlogins/Lzma.h"
#include "savedlogins/SavedLoginsStore.h"

namespace bmr {
namespace {

namespace fs = std::filesystem;
using test::readBytes;
using test::TempDir;

SavedLogins expectedRecord(const nlohmann::json& c) {
    SavedLogins record{c.at("version").get<std::int64_t>(), c.at("selected").get<std::int64_t>(), {}};
    // The pairs are an array of [name, cookie] rather than an object, because a JSON object here
    // would sort its keys and lose the order being compared. A null cookie becomes an empty
    // optional, distinct from an empty string.
    for (const auto& pair : c.at("pairs")) {
        record.pairs.set(pair[0].get<std::string>(), pair[1].is_null() ? std::nullopt
                                                                        : std::optional(pair[1].get<std::string>()));
    }
    return record;
}

// Renders a record on one line, pairs in stored order, so that one string comparison covers all
// fields and a failure shows both records in full. For example, version 3 with nothing selected
// and one name without a cookie gives "[3, -1, alice=null]".
std::string describe(const SavedLogins& r) {
    std::string s = "[" + std::to_string(r.version) + ", " + std::to_string(r.selected) + ",";
    for (const auto& [name, cookie] : r.pairs) s += " " + name + "=" + (cookie ? *cookie : "null");
    return s + "]";
}

TEST(SavedLoginsFile, FixturesLoadAndWriteBackLikeTheReferenceTools) {
    const fs::path dir = SAVEDLOGINS_FIXTURE_DIR;
    const auto cases = nlohmann::json::parse(readBytes((dir / "cases.json").string()));
    // With no cases the loop below would pass without having checked anything.
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const auto name = c.at("name").get<std::string>();
        SCOPED_TRACE(name);
        TempDir temp;
        const std::string users = temp.file(".users");
        // A case without a .users fixture exercises loading when the file does not exist.
        if (fs::exists(dir / (name + ".users"))) fs::copy_file(dir / (name + ".users"), users);

        std::ostringstream console;
        SavedLoginsStore store(users, nullptr, console);
        // Drops whatever the constructor printed, so the comparison below sees only the messages
        // of the load.
        console.str("");
        const SavedLogins loaded = store.get_saved_logins();
        EXPECT_EQ(describe(loaded), describe(expectedRecord(c)));
        EXPECT_EQ(console.str(), c.at("console").get<std::string>());

        // A selection of an unknown name changes nothing but still rewrites the file.
        store.select_login("no such user");
        // The comparison is on the raw compressed bytes, so the compressor's output has to match
        // the reference too, not just the JSON inside.
        EXPECT_EQ(readBytes(users), readBytes((dir / (name + ".expected.users")).string()));
    }
}

TEST(SavedLoginsFile, EmptyStoreIsElevenCharacters) {
    TempDir temp;
    std::ostringstream console;
    SavedLoginsStore store(temp.file(".users"), nullptr, console);
    store.get_saved_logins();
    // Selecting an unknown name is what makes the store write here; loading alone is not relied on
    // to create the file. The selection stays -1.
    store.select_login("x");
    EXPECT_EQ(decompress_lzma(readBytes(temp.file(".users"))), "[3, -1, {}]");
}

TEST(SavedLoginsFile, WrittenOwnerOnlyWithNoTemporaryLeftBehind) {
    TempDir temp;
    std::ostringstream console;
    SavedLoginsStore store(temp.file(".users"), nullptr, console);
    store.get_saved_logins();
    ASSERT_TRUE(store.save_login("alice", "secret-cookie"));
    ASSERT_TRUE(store.save_login("bob", "other"));

    struct stat st {};
    ASSERT_EQ(::stat(temp.file(".users").c_str(), &st), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.path())) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before comparing. The lock
    // file is expected to remain; a leftover temporary would show up as a third name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".users", ".users.lock"}));
}

TEST(SavedLoginsFile, UnreadableFileLoadsAsMissingButIsNeverOverwritten) {
    TempDir temp;
    const std::string users = temp.file(".users");
    fs::create_directory(users);  // opens, but cannot be read: even root gets EISDIR
    std::ostringstream console;
    SavedLoginsStore store(users, nullptr, console);

    EXPECT_TRUE(store.get_saved_logins().pairs.empty());
    EXPECT_FALSE(store.save_login("alice", "c"));
    EXPECT_TRUE(fs::is_directory(users));
    // The change stays in memory.
    EXPECT_EQ(store.get_cookie_for_login("alice"), "c");
}

// Paths that are not a saved-logins file load as nothing at once (no hang on a FIFO) and are
// never written over; a lock file that is a symbolic link is not followed.
TEST(SavedLoginsFile, OnlyRegularFilesOfSaneSizeAreReadAndLinksAreNotFollowed) {
    // One obstacle per row: prepare sets it up before the store is constructed, and check confirms
    // after the failed writes that it is still as it was.
    struct Row {
        const char* what;
        std::function<void(const TempDir&)> prepare;
        std::function<void(const TempDir&)> check;
    };
    const Row rows[] = {
        {"a FIFO named .users", [](const TempDir& t) { ASSERT_EQ(::mkfifo(t.file(".users").c_str(), 0600), 0); },
         [](const TempDir& t) { EXPECT_TRUE(fs::is_fifo(t.file(".users"))); }},
        {"a file past 1 MiB",
         [](const TempDir& t) {
             std::ofstream(t.file(".users")).put('x');
             // Grows the one-byte file to 1048577 bytes, a single byte past 1 MiB, to test just
             // beyond the limit.
             fs::resize_file(t.file(".users"), (1u << 20) + 1);
         },
         [](const TempDir& t) { EXPECT_EQ(fs::file_size(t.file(".users")), (1u << 20) + 1); }},
        {"a lock file that links elsewhere",
         [](const TempDir& t) {
             std::ofstream(t.file("elsewhere")) << "keep";
             fs::create_symlink(t.file("elsewhere"), t.file(".users.lock"));
         },
         [](const TempDir& t) {
             // Unchanged text shows that the link's target was neither truncated nor written. With
             // no usable lock, the saved-logins file must not be created either.
             EXPECT_EQ(readBytes(t.file("elsewhere")), "keep");
             EXPECT_FALSE(fs::exists(t.file(".users")));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir temp;
        row.prepare(temp);
        std::ostringstream console;
        SavedLoginsStore store(temp.file(".users"), nullptr, console);
        EXPECT_TRUE(store.get_saved_logins().pairs.empty());
        EXPECT_FALSE(store.save_login("alice", "c"));
        EXPECT_FALSE(store.remove_login("alice")) << "the file could not be rewritten";
        row.check(temp);
    }
}

TEST(SavedLoginsFile, WriteFailureKeepsTheChangeInMemory) {
    TempDir temp;
    std::ostringstream console;
    // The parent directory does not exist and the store is expected not to create it, so saving
    // has nowhere to write.
    SavedLoginsStore store(temp.file("absent-dir/.users"), nullptr, console);
    store.get_saved_logins();
    EXPECT_FALSE(store.save_login("alice", "c"));
    // Asking for the logins again after the failed save must not discard the unsaved name.
    EXPECT_TRUE(store.get_saved_logins().pairs.contains("alice"));
}

}  // namespace
}  // namespace bmr
