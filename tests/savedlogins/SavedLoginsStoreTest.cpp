// The five operations: merge with the file, selection as a bare position, and the split of
// cookies between the file and the credential store.
#include <gtest/gtest.h>

#include <sstream>

#include "TestSupport.h"
#include "savedlogins/Lzma.h"
#include "savedlogins/SavedLoginsCodec.h"
#include "savedlogins/SavedLoginsFile.h"
#include "savedlogins/SavedLoginsStore.h"

namespace bmr {
namespace {

using test::FakeCredentialStore;
using test::readBytes;
using test::TempDir;
using Failure = FakeCredentialStore::Failure;

// The file as raw JSON text, so cookies show as stored (ROT13 or null).
std::string fileText(const std::string& path) { return decompress_lzma(readBytes(path)); }

struct SavedLoginsOperations : ::testing::Test {
    TempDir temp;
    std::string users = temp.file(".users");
    std::ostringstream console;
    FakeCredentialStore keyring;

    // A store as a fresh launcher process would have it, loaded as the window does at start.
    std::unique_ptr<SavedLoginsStore> launch(bool withKeyring) {
        auto store = std::make_unique<SavedLoginsStore>(users, withKeyring ? &keyring : nullptr, console);
        store->get_saved_logins();
        return store;
    }
};

TEST_F(SavedLoginsOperations, WithoutCredentialStoreCookiesTravelInTheFileAsRot13) {
    auto store = launch(false);
    ASSERT_TRUE(store->save_login("alice", "Cookie-1"));
    ASSERT_TRUE(store->save_login("bob", "zz"));
    ASSERT_TRUE(store->save_login("alice", "Cookie-2"));  // keeps its place, new value
    EXPECT_EQ(fileText(users), R"([3, -1, {"alice": "Pbbxvr-2", "bob": "mm"}])");
    EXPECT_EQ(launch(false)->get_cookie_for_login("alice"), "Cookie-2");
    EXPECT_EQ(store->get_cookie_for_login("nobody"), std::nullopt);
}

TEST_F(SavedLoginsOperations, WithCredentialStoreTheFileHoldsNullAndOlderFileCookiesAreDropped) {
    launch(false)->save_login("alice", "from-an-earlier-run");
    auto store = launch(true);
    EXPECT_TRUE(store->usesCredentialStore());
    ASSERT_TRUE(store->save_login("alice", "fresh"));
    EXPECT_EQ(fileText(users), R"([3, -1, {"alice": null}])");
    EXPECT_EQ(keyring.entry("alice"), "fresh");
    EXPECT_EQ(store->get_cookie_for_login("alice"), "fresh");
}

TEST_F(SavedLoginsOperations, CookieLookupWithCredentialStoreNeverConsultsTheFile) {
    launch(false)->save_login("alice", "file-cookie");
    auto store = launch(true);
    console.str("");
    EXPECT_EQ(store->get_cookie_for_login("alice"), std::nullopt);
    EXPECT_EQ(console.str(), "");
}

TEST_F(SavedLoginsOperations, RemovalBeatsTheReloadThatBringsTheNameBack) {
    auto store = launch(true);
    store->save_login("alice", "a");
    store->save_login("bob", "b");
    ASSERT_TRUE(store->remove_login("alice"));
    EXPECT_EQ(fileText(users), R"([3, -1, {"bob": null}])");
    EXPECT_EQ(keyring.entry("alice"), std::nullopt);
}

TEST_F(SavedLoginsOperations, RemovingANameOnlyTheFileHoldsLeavesTheFileAlone) {
    auto window = launch(true);
    launch(false)->save_login("carol", "c");  // another process, after our load
    keyring.put("carol", "c");
    const std::string before = readBytes(users);
    EXPECT_TRUE(window->remove_login("carol"));
    EXPECT_EQ(readBytes(users), before);
    EXPECT_EQ(keyring.entry("carol"), std::nullopt);
}

// A list that outgrows what a start reads is not written: the file keeps the names it had,
// and a later start still finds them.
TEST_F(SavedLoginsOperations, ASaveThatWouldOutgrowTheReadableSizeKeepsTheFile) {
    auto store = launch(false);
    ASSERT_TRUE(store->save_login("alice", "a"));
    const std::string before = readBytes(users);
    EXPECT_FALSE(store->save_login("bob", std::string(MAX_DECOMPRESSED_BYTES, 'c')));
    EXPECT_EQ(readBytes(users), before);
    EXPECT_EQ(launch(false)->get_cookie_for_login("alice"), "a");
}

// A file a start cannot read (more names than it reads, or more bytes than it opens) gives
// the window no names; a save must then leave it alone instead of writing back only the
// names in memory, and say why it did not save.
TEST_F(SavedLoginsOperations, AFileTooLargeToReadIsNeverReplaced) {
    SavedLogins many;
    for (int i = 0; i < 60000; ++i) many.pairs.set("player" + std::to_string(100000 + i), std::nullopt);
    const std::string manyNames = SavedLoginsEncoder::encode(many);
    ASSERT_GT(manyNames.size(), MAX_DECOMPRESSED_BYTES);
    const struct {
        const char* label;
        std::string file;
    } rows[] = {
        {"60,000 names, small once compressed", compress_xz(manyNames)},
        {"more bytes than a start opens", std::string(MAX_SAVED_LOGINS_FILE_BYTES + 1, 'x')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        test::writeBytes(users, row.file);
        console.str("");
        auto store = launch(false);
        EXPECT_EQ(store->get_saved_logins().pairs.size(), 0U);
        EXPECT_FALSE(store->save_login("newcomer", "c"));
        store->select_login("newcomer");
        EXPECT_TRUE(readBytes(users) == row.file) << "the file was rewritten";
        const std::string line = console.str().substr(console.str().find("Saved logins not written: "));
        EXPECT_NE(line.find(users), std::string::npos) << line;
        EXPECT_NE(line.find("; the file is left as it is.\n"), std::string::npos) << line;
    }
}

TEST_F(SavedLoginsOperations, SelectionIsAPositionThatRemovalDoesNotAdjust) {
    auto store = launch(false);
    for (const char* name : {"a", "b", "c"}) store->save_login(name, "x");
    store->select_login("b");
    store->remove_login("a");
    EXPECT_EQ(store->get_saved_logins().selected, 1);  // now names "c"
    store->remove_login("c");
    EXPECT_EQ(fileText(users), R"([3, 1, {"b": "k"}])");  // past the end
}

// Names are found through an index: after a removal every later name is found at its new
// place, and a name given again keeps its own.
TEST(LoginPairs, PlacesFollowRemovals) {
    SavedLogins record;
    for (const char* name : {"a", "b", "c", "d"}) record.pairs.set(name, std::nullopt);
    record.pairs.set("b", "cookie");
    record.pairs.erase("a");
    record.pairs.erase("not there");
    record.select("d");
    EXPECT_EQ(record.selected, 2);
    record.pairs.set("a", std::nullopt);
    EXPECT_EQ(record.pairs.names(), (std::vector<std::string>{"b", "c", "d", "a"}));
    EXPECT_EQ(record.pairs.get("b"), std::optional<std::string>("cookie"));
    EXPECT_EQ(record.pairs.position("a"), std::optional<std::size_t>(3));
}

TEST_F(SavedLoginsOperations, SelectingAnUnknownNameKeepsTheSelectionAndStillRewrites) {
    auto store = launch(false);
    store->save_login("a", "x");
    store->select_login("a");
    std::filesystem::remove(users);
    store->select_login("ghost");
    EXPECT_EQ(fileText(users), R"([3, 0, {"a": "k"}])");
}

TEST_F(SavedLoginsOperations, ConcurrentLaunchersKeepEachOthersNamesAndTheLastSelection) {
    auto a = launch(false);
    auto b = launch(false);
    a->save_login("x", "1");
    a->select_login("x");
    b->save_login("y", "2");
    EXPECT_EQ(fileText(users), R"([3, -1, {"x": "1", "y": "2"}])");
    // The file's names come first; a's own names follow in a's order.
    a->save_login("z", "3");
    EXPECT_EQ(a->get_saved_logins().pairs.names(), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(a->get_saved_logins().selected, 0);
}

TEST_F(SavedLoginsOperations, NoStoreAtTheProbeTurnsTheFlagOffForGood) {
    keyring.failWith(Failure::NoStore);
    auto store = launch(true);
    EXPECT_FALSE(store->usesCredentialStore());
    EXPECT_EQ(console.str(),
              "No credential store found: saved cookies are kept in the "
              "saved-logins file " +
                  users + ".\n");
    keyring.failWith(Failure::None);
    store->get_saved_logins();
    EXPECT_FALSE(store->usesCredentialStore());
    EXPECT_TRUE(store->save_login("alice", "abc"));
    EXPECT_EQ(fileText(users), R"([3, -1, {"alice": "nop"}])");
    EXPECT_TRUE(store->remove_login("alice"));
    EXPECT_EQ(keyring.removals(), 0);
}

TEST_F(SavedLoginsOperations, OtherProbeFailuresAreReportedAndTheLoadGoesAhead) {
    launch(false)->save_login("alice", "a");
    keyring.failWith(Failure::General);
    console.str("");
    auto store = launch(true);
    EXPECT_EQ(console.str(), "Credential store in use: yes\nFailed to probe the credential store: the keyring is locked\n");
    EXPECT_TRUE(store->usesCredentialStore());
    EXPECT_TRUE(store->get_saved_logins().pairs.contains("alice"));
}

// Each kind of store failure, operation by operation, once the flag is on.
TEST_F(SavedLoginsOperations, CredentialStoreFailuresPerOperation) {
    for (Failure failure : {Failure::NoStore, Failure::General}) {
        SCOPED_TRACE(failure == Failure::NoStore ? "no store" : "general");
        std::filesystem::remove(users);
        keyring.failWith(Failure::None);
        auto store = launch(true);
        ASSERT_TRUE(store->save_login("alice", "a"));
        const std::string fileBefore = readBytes(users);
        keyring.failWith(failure);

        console.str("");
        EXPECT_EQ(store->get_cookie_for_login("alice"), std::nullopt);
        EXPECT_EQ(console.str(), std::string("Failed to lookup cookie for alice: ") +
                                     (failure == Failure::NoStore ? "no store here" : "the keyring is locked") + "\n");

        EXPECT_FALSE(store->save_login("bob", "b"));
        EXPECT_EQ(readBytes(users), fileBefore);

        EXPECT_FALSE(store->remove_login("alice"));
        EXPECT_EQ(fileText(users), "[3, -1, {}]");  // the file removal stands
        EXPECT_TRUE(store->usesCredentialStore());
    }
}

}  // namespace
}  // namespace bmr
