// Saved logins on Windows, under Wine: the .users file readable by its user alone, the
// Credential Manager's entries, and two processes saving into one file at once.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <wincred.h>
#include <windows.h>

#include <optional>
#include <sstream>
#include <vector>

#include "common/PathText.h"
#include "platform/SystemInfo.h"
#include "platform/WinText.h"
#include "savedlogins/CredentialStore.h"
#include "savedlogins/SavedLoginsStore.h"
#include "support/TempDir.h"

#include "WindowsTestSupport.h"

namespace bmr {
namespace {

using namespace test;

// The access list of a file: whether it names anyone but the current user and the system
// account (which reads every file anyway; Wine reports it for every file it maps to a
// private Unix mode).
bool onlyTheUserMayAccess(const fs::path& file) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    unsigned char buffer[256];
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    const PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    PSID system = nullptr;
    ConvertStringSidToSidW(L"S-1-5-18", &system);
    bool onlyUser = dacl != nullptr && dacl->AceCount > 0;
    for (WORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        GetAce(dacl, i, &ace);
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        const auto sid = reinterpret_cast<PSID>(&allowed->SidStart);
        onlyUser = onlyUser && allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
                   (EqualSid(sid, user) || EqualSid(sid, system));
    }
    LocalFree(system);
    LocalFree(descriptor);
    return onlyUser;
}

std::string securityText(const fs::path& file) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return "no security information";
    }
    wchar_t* text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &text, nullptr);
    std::string out = text != nullptr ? win::narrow(text) : "?";
    LocalFree(text);
    LocalFree(descriptor);
    return out;
}

TEST(WindowsSavedLogins, UsersFileAndCredentialManagerInANonAsciiDirectory) {
    InstallDir dir;
    const std::string users = utf8Of(dir.path() / ".users");
    auto credentials = loadPlatformCredentialStore();
    std::ostringstream console;
    SavedLoginsStore store(users, credentials.get(), console);
    const std::string player = "spieler-\xc3\xb6-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(store.save_login(player, "cookie-1"));
    EXPECT_TRUE(store.usesCredentialStore()) << console.str();
    EXPECT_EQ(store.get_cookie_for_login(player), std::optional<std::string>("cookie-1"));
    ASSERT_TRUE(fs::exists(dir.path() / ".users"));
    EXPECT_TRUE(onlyTheUserMayAccess(dir.path() / ".users")) << securityText(dir.path() / ".users");
    EXPECT_EQ(readFile(dir.path() / ".users").find("cookie-1"), std::string::npos) << "the cookie is in the store";

    // The entry is an ordinary generic credential other tools can see.
    PCREDENTIALW entry = nullptr;
    ASSERT_TRUE(CredReadW(win::widen(player + "@blimmerton").c_str(), CRED_TYPE_GENERIC, 0, &entry));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry->CredentialBlob), entry->CredentialBlobSize), "cookie-1");
    CredFree(entry);

    // A second store on the same file (another launcher) sees the update, then the removal.
    ASSERT_TRUE(store.save_login(player, "cookie-2"));
    SavedLoginsStore other(users, credentials.get(), console);
    EXPECT_EQ(other.get_cookie_for_login(player), std::optional<std::string>("cookie-2"));
    ASSERT_TRUE(other.remove_login(player));
    EXPECT_EQ(credentials->read("blimmerton", player), std::nullopt);
    std::size_t temporaries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        temporaries += utf8Of(e.path().filename()).rfind(".users.", 0) == 0 && e.path().filename() != L".users.lock";
    }
    EXPECT_EQ(temporaries, 0U) << "no temporary file is left behind";
}

// Two launcher processes saving into one file at once: LockFileEx keeps every name.
TEST(WindowsSavedLogins, ConcurrentSavesFromTwoProcessesKeepEveryName) {
    constexpr int count = 100;
    // An ASCII directory: the saver reads its arguments in the narrow code page.
    const test::TempDir dir;
    const fs::path users = dir.path() / ".users";
    const fs::path saver = pathFromUtf8(platform::executableDir()) / "savedlogins_saver.exe";
    std::vector<PROCESS_INFORMATION> savers;
    for (const char* prefix : {"a", "b"}) {
        std::wstring command = L"\"" + saver.wstring() + L"\" \"" + users.wstring() + L"\" " + win::widen(prefix) +
                               L" " + std::to_wstring(count);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process)) {
            ADD_FAILURE() << win::lastErrorText("cannot start the saver");
            break;  // the one already started is still waited for below
        }
        savers.push_back(process);
    }
    for (const auto& process : savers) {
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(process.hProcess, &code);
        EXPECT_EQ(code, 0U);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    ASSERT_EQ(savers.size(), 2U);
    std::ostringstream console;
    const SavedLogins logins = SavedLoginsStore(utf8Of(users), nullptr, console).get_saved_logins();
    EXPECT_EQ(logins.pairs.size(), 2U * count) << console.str();
    for (const char* prefix : {"a", "b"}) {
        for (int i = 0; i < count; ++i) {
            EXPECT_TRUE(logins.pairs.contains(prefix + std::to_string(i))) << prefix << i;
        }
    }
}

}  // namespace
}  // namespace bmr
