// The store on the desktop's real Secret Service, and on a desktop without one. Run through
// run_with_secret_service.sh, which gives each suite the D-Bus session it needs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "TestSupport.h"
#include "savedlogins/Lzma.h"
#include "savedlogins/SavedLoginsStore.h"

namespace bmr {
namespace {

bool environmentIs(const char* mode) {
    const char* value = std::getenv("SAVEDLOGINS_TEST_SESSION");
    return value && std::string(value) == mode;
}

// What an independent client of the Secret Service finds for an account.
std::string lookedUpBySecretTool(const std::string& account) {
    const std::string command = "secret-tool lookup service blimmerton account '" + account + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "<popen failed>";
    std::string out;
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

std::string fileText(const std::string& path) { return decompress_lzma(test::readBytes(path)); }

TEST(SecretService, CookiesLiveInTheKeyringAndTheFileHoldsNull) {
    if (!environmentIs("keyring")) GTEST_SKIP() << "needs run_with_secret_service.sh keyring";
    test::TempDir temp;
    const std::string users = temp.file(".users");
    std::ostringstream console;
    auto keyring = loadPlatformCredentialStore();
    ASSERT_NE(keyring, nullptr);
    SavedLoginsStore store(users, keyring.get(), console);

    store.get_saved_logins();
    EXPECT_TRUE(store.usesCredentialStore());
    ASSERT_TRUE(store.save_login("alice", "cookie-for-alice"));
    ASSERT_TRUE(store.save_login("j\xc3\xb6rg", "cookie-for-joerg"));
    EXPECT_EQ(fileText(users), R"([3, -1, {"alice": null, "j\u00f6rg": null}])");
    EXPECT_EQ(lookedUpBySecretTool("alice"), "cookie-for-alice");
    EXPECT_EQ(lookedUpBySecretTool("j\xc3\xb6rg"), "cookie-for-joerg");

    ASSERT_TRUE(store.save_login("alice", "replaced"));
    EXPECT_EQ(store.get_cookie_for_login("alice"), "replaced");
    EXPECT_EQ(store.get_cookie_for_login("nobody"), std::nullopt);

    EXPECT_TRUE(store.remove_login("alice"));
    EXPECT_EQ(lookedUpBySecretTool("alice"), "");
    EXPECT_TRUE(store.remove_login("alice"));  // deleting a missing entry is no failure
    EXPECT_EQ(fileText(users), R"([3, -1, {"j\u00f6rg": null}])");
    EXPECT_EQ(console.str(), "Credential store in use: yes\n");
}

// Run twice: with no D-Bus session at all, and on a session bus that offers no Secret Service.
TEST(NoCredentialStore, FirstLoadTurnsTheFlagOffAndCookiesGoToTheFile) {
    if (!environmentIs("no-bus") && !environmentIs("no-service")) {
        GTEST_SKIP() << "needs run_with_secret_service.sh no-bus or no-service";
    }
    auto keyring = loadPlatformCredentialStore();
    ASSERT_NE(keyring, nullptr);
    EXPECT_THROW(keyring->read("blimmerton", "anyone"), NoCredentialStoreError);

    test::TempDir temp;
    const std::string users = temp.file(".users");
    std::ostringstream console;
    SavedLoginsStore store(users, keyring.get(), console);
    EXPECT_TRUE(store.usesCredentialStore());
    store.get_saved_logins();
    EXPECT_FALSE(store.usesCredentialStore());

    ASSERT_TRUE(store.save_login("alice", "Cookie"));
    EXPECT_EQ(fileText(users), R"([3, -1, {"alice": "Pbbxvr"}])");
    EXPECT_EQ(store.get_cookie_for_login("alice"), "Cookie");
    EXPECT_TRUE(store.remove_login("alice"));
    EXPECT_EQ(console.str(),
              "No credential store found: saved cookies are kept in the "
              "saved-logins file " +
                  users + ".\n");
}

// A keyring that does not answer in time is a store that failed this once, not a desktop
// without one: cookies must not move into the file for the rest of the run.
TEST(StalledCredentialStore, TimeOutFailsTheOperationAndKeepsTheStore) {
    if (!environmentIs("stalled")) GTEST_SKIP() << "needs run_with_secret_service.sh stalled";
    auto keyring = loadPlatformCredentialStore();
    ASSERT_NE(keyring, nullptr);
    test::TempDir temp;
    std::ostringstream console;
    SavedLoginsStore store(temp.file(".users"), keyring.get(), console);
    store.get_saved_logins();  // the probe waits out the time-out (twice: a session, then the search)
    EXPECT_TRUE(store.usesCredentialStore());
    EXPECT_NE(console.str().find("Failed to probe the credential store: "), std::string::npos) << console.str();
}

}  // namespace
}  // namespace bmr
