// The window thread and the launcher worker using the process's one store at the same time.
// CI runs this binary under ThreadSanitizer.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "TestSupport.h"
#include "platform/Process.h"
#include "savedlogins/SavedLoginsStore.h"

namespace bmr {
namespace {

// Sixty names are saved, read, removed and selected from two threads, and the end state depends on
// the worker alone, as the window only reads and selects.
TEST(SavedLoginsThreads, WindowAndWorkerShareTheProcessStore) {
    constexpr int rounds = 60;
    test::TempDir temp;
    std::ostringstream console;
    auto keyring = std::make_unique<test::FakeCredentialStore>();
    // Taken before the move leaves keyring null. The fake itself stays where it is on the heap, so
    // its entries can be checked at the end.
    test::FakeCredentialStore& fake = *keyring;
    installSavedLoginsStore(temp.file(".users"), std::move(keyring), console);
    get_saved_logins();

    std::thread worker([] {
        platform::setCurrentThreadName("Launcher-Thread");
        for (int i = 0; i < rounds; ++i) {
            const std::string name = "user" + std::to_string(i);
            save_login(name, "cookie" + std::to_string(i));
            get_cookie_for_login(name);
            // Removes user0, user3 up to user57, so 20 of the 60 names go and 40 stay.
            if (i % 3 == 0) remove_login(name);
        }
    });
    std::thread window([] {
        platform::setCurrentThreadName("Window-Test");
        for (int i = 0; i < rounds; ++i) {
            const SavedLogins logins = get_saved_logins();
            for (const auto& [name, cookie] : logins.pairs) get_cookie_for_login(name);
            // Picks user0 to user29 twice each, whether or not the worker has saved that name yet
            // or has already removed it.
            select_login("user" + std::to_string(i / 2));
        }
    });
    worker.join();
    window.join();

    const SavedLogins logins = get_saved_logins();
    for (int i = 0; i < rounds; ++i) {
        const std::string name = "user" + std::to_string(i);
        const bool kept = i % 3 != 0;
        EXPECT_EQ(logins.pairs.contains(name), kept) << name;
        EXPECT_EQ(fake.entry(name), kept ? std::optional("cookie" + std::to_string(i)) : std::nullopt) << name;
    }
}

}  // namespace
}  // namespace bmr
