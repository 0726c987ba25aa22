// The platform layer on Windows, under Wine: UTF-16 environment variables, the platform
// marker, DbgHelp's stack traces, tree removal that never enters a reparse point,
// LockFileEx's lock, the game's environment block, start and exit codes.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <optional>
#include <vector>

#include "common/Errors.h"
#include "common/PathText.h"
#include "common/Settings.h"
#include "patcher/RunLock.h"
#include "platform/CrashReport.h"
#include "platform/EnvironmentCases.h"
#include "platform/GameProcess.h"
#include "platform/GameRules.h"
#include "platform/LockFile.h"
#include "platform/Stacktrace.h"
#include "platform/SystemInfo.h"
#include "platform/TreeRemoval.h"
#include "platform/WinText.h"
#include "support/TempDir.h"

#include "WindowsTestSupport.h"

namespace bmr::platform {
namespace {

using namespace test;

TEST(WindowsPlatform, Win64UnlessTheMarkerAsksFor32Bit) {
    InstallDir dir;
    const Settings settings = windowsSettings(dir.utf8(), "https://localhost");
    EXPECT_EQ(settings.systemName, "win32");
    EXPECT_EQ(getPlatform(settings), "win64");
    EXPECT_NE(settings.UserAgent.find("(win64)"), std::string::npos) << settings.UserAgent;
    EXPECT_EQ(platform::programFor(settings.systemName, getPlatform(settings)), "./BMREngine64");
    EXPECT_EQ(utf8Of(pathFromUtf8(settings.UsernameStore).parent_path().filename()), utf8Of(dir.path().filename()));

    writeFile(dir.path() / ".use_32bit", "");
    EXPECT_EQ(getPlatform(settings), "win32");
    EXPECT_EQ(platform::programFor(settings.systemName, getPlatform(settings)), "./BMREngine");
    EXPECT_NE(settings.UserAgent.find("(win64)"), std::string::npos) << "taken once, at start-up";
}

TEST(WindowsPlatform, EnvironmentVariablesCrossAsUtf16) {
    SetEnvironmentVariableW(L"BMR_TEST_TEXT", L"Blimmert\u00f6n \u2713");
    EXPECT_EQ(platform::environmentVariable("BMR_TEST_TEXT"), std::optional<std::string>(kInstallName));
    SetEnvironmentVariableW(L"BMR_TEST_TEXT", L"");
    EXPECT_EQ(platform::environmentVariable("BMR_TEST_TEXT"), std::optional<std::string>(""));
    SetEnvironmentVariableW(L"BMR_TEST_TEXT", nullptr);
    EXPECT_EQ(platform::environmentVariable("BMR_TEST_TEXT"), std::nullopt);
    EXPECT_EQ(win::narrow(win::widen(kInstallName)), kInstallName);
}

TEST(WindowsStacktrace, DbgHelpNamesTheFrames) {
    const Stacktrace trace = captureStacktrace();
    ASSERT_FALSE(trace.empty());
    // Innermost last; without readable symbols it names the module and the offset.
    EXPECT_NE(formatFrame(trace.back()).find("windows_platform_test"), std::string::npos) << formatFrame(trace.back());

    // An error of the launcher's own kind keeps the addresses it was raised at, taken by
    // the unwinder, until a crash report names them.
    FailureReport report;
    try {
        throw FormatError("raised here");
    } catch (...) {
        report = describeFailure(std::current_exception());
    }
    const std::string text = formatCrashReport(report);
    EXPECT_EQ(text.rfind("FormatError: raised here\n", 0), 0U) << text;
    EXPECT_NE(text.find("windows_platform_test"), std::string::npos) << text;
}

// Wine cannot make a junction (mklink /J fails there), so a real directory stands in for one
// through the walk's seam: attributes that say reparse point make it a link, which is never
// entered, so what lies behind it survives; and the link itself is removed through its own
// handle.
TEST(WindowsTreeRemoval, AReparsePointInTheTemporaryDirectoryIsRemovedNotEntered) {
    InstallDir dir;
    const fs::path temp = dir.path() / ".temp";
    const fs::path nested = temp / pathFromUtf8("d\xc3\xa9j\xc3\xa0");
    const fs::path full = nested / "junction";  // its content stands for the junction's target
    const fs::path empty = temp / "junction";   // nothing behind it: the link alone
    writeFile(full / "save.dat", "keep me");
    writeFile(temp / "bmr-partial", "garbage");
    fs::create_directories(empty);
    platform::WalkHooks hooks;
    hooks.kindOf = [&](const fs::path& path, platform::EntryKind seen) {
        return path == full || path == empty
                   ? platform::kindFromWindowsAttributes(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)
                   : seen;
    };
    EXPECT_EQ(platform::inspectEntry(temp), platform::EntryKind::Directory);
    EXPECT_FALSE(platform::removeTree(temp, hooks)) << "the stand-in with content cannot go as a link";
    EXPECT_EQ(readFile(full / "save.dat"), "keep me");
    EXPECT_FALSE(fs::exists(temp / "bmr-partial"));
    EXPECT_FALSE(fs::exists(empty)) << "removed as a link";
}

// A link at link to the directory target, made the way the system allows: a junction on
// Windows. Wine refuses to make junctions and symbolic links, but lists a Unix symbolic
// link to a directory as a reparse point, and ln started from here makes one.
bool makeJunction(const fs::path& link, const fs::path& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) {
        return false;
    }
    const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
    const auto bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    // The mount-point layout: tag, lengths, then the substitute and (empty) print names.
    std::vector<unsigned char> buffer(16 + bytes + 2 * sizeof(wchar_t), 0);
    const auto put32 = [&](std::size_t at, DWORD v) { std::memcpy(buffer.data() + at, &v, sizeof v); };
    const auto put16 = [&](std::size_t at, WORD v) { std::memcpy(buffer.data() + at, &v, sizeof v); };
    put32(0, IO_REPARSE_TAG_MOUNT_POINT);
    put16(4, static_cast<WORD>(buffer.size() - 8));
    put16(8, 0);
    put16(10, bytes);
    put16(12, static_cast<WORD>(bytes + sizeof(wchar_t)));
    put16(14, 0);
    std::memcpy(buffer.data() + 16, substitute.data(), bytes);
    const HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    DWORD returned = 0;
    const bool made =
        h != INVALID_HANDLE_VALUE && DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                                     static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
    }
    if (!made) {
        RemoveDirectoryW(link.c_str());
    }
    return made;
}

std::optional<std::string> unixPathOf(const fs::path& path) {
    using ToUnix = char* (*)(const wchar_t*);
    const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* unix = toUnix != nullptr ? toUnix(fs::absolute(path).c_str()) : nullptr;
    if (unix == nullptr) {
        return std::nullopt;
    }
    std::string text = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return text;
}

bool makeLink(const fs::path& link, const fs::path& target) {
    if (makeJunction(link, target)) {
        return true;
    }
    const auto from = unixPathOf(link), to = unixPathOf(target);
    if (!from || !to) {
        return false;
    }
    std::wstring command = L"ln -s \"" + pathFromUtf8(*to).wstring() + L"\" \"" + pathFromUtf8(*from).wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Wine gives no handle to wait on for a Unix program: the link's appearance is the sign.
    for (int i = 0; i < 600; ++i) {
        if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
            return true;
        }
        Sleep(100);
    }
    return false;
}

// Another account that can write the installation swaps a directory of the temporary
// directory for a link to a directory outside, just before the walk enters it (the seam
// stands for that moment): what lies outside survives.
TEST(WindowsTreeRemoval, ADirectorySwappedForALinkMidWalkIsNotFollowed) {
    InstallDir dir;
    const fs::path outside = dir.path() / "precious";
    writeFile(outside / "save.dat", "keep me");
    writeFile(outside / "sub/more.dat", "keep me too");
    const fs::path temp = dir.path() / ".temp";
    for (int i = 0; i < 5; ++i) {
        writeFile(temp / "d" / ("f" + std::to_string(i)), "garbage");
    }
    writeFile(temp / "bmr-partial", "garbage");
    bool swapped = false;
    platform::WalkHooks hooks;
    hooks.beforeEntering = [&](const fs::path& path) {
        if (path == temp / "d" && !swapped) {
            fs::rename(temp / "d", dir.path() / "moved-away");
            swapped = makeLink(temp / "d", outside);
        }
    };
    platform::removeTree(temp, hooks);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(readFile(outside / "save.dat"), "keep me");
    EXPECT_EQ(readFile(outside / "sub/more.dat"), "keep me too");
    EXPECT_FALSE(fs::exists(temp / "bmr-partial"));
}

// Links already in the temporary directory, to a directory with content and to an empty
// one: each target survives. Wine deletes what a Unix link leads to when a program deletes
// the link (through any call, by handle too), so there the links stay, untouched. (A Unix
// link to a file Wine shows as that very file, to the listing and to a handle alike: no
// Windows program can tell it apart there, so it has no row.)
TEST(WindowsTreeRemoval, ALinkInTheTemporaryDirectoryLeavesItsTargetWhole) {
    InstallDir dir;
    const fs::path outside = dir.path() / "precious";
    writeFile(outside / "full/save.dat", "keep me");
    fs::create_directories(outside / "empty");
    const fs::path temp = dir.path() / ".temp";
    writeFile(temp / "bmr-partial", "garbage");
    ASSERT_TRUE(makeLink(temp / "full", outside / "full"));
    ASSERT_TRUE(makeLink(temp / "empty", outside / "empty"));
    platform::removeTree(temp);
    EXPECT_EQ(readFile(outside / "full/save.dat"), "keep me");
    EXPECT_TRUE(fs::is_directory(outside / "empty"));
    EXPECT_FALSE(fs::exists(temp / "bmr-partial"));
}

// LockFileEx's lock goes with its holder however it ends: a run killed in the middle never
// keeps the next one waiting.
TEST(WindowsRunLock, AKilledHolderLeavesTheInstallationFree) {
    const test::TempDir dir;
    const fs::path path = dir.path() / ".patch.lock";
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE held = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(held, nullptr);
    const fs::path holder = pathFromUtf8(platform::executableDir()) / "lock_holder.exe";
    std::wstring command = L"\"" + holder.wstring() + L"\" \"" + path.wstring() + L"\" " +
                           std::to_wstring(reinterpret_cast<std::uintptr_t>(held));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        << win::lastErrorText("cannot start the holder");
    const HANDLE either[] = {held, process.hProcess};
    // A generous limit only against a hang: the holder signals or ends.
    EXPECT_EQ(WaitForMultipleObjects(2, either, FALSE, 120000), WAIT_OBJECT_0)
        << "the holder ended before it held the lock";

    auto other = platform::LockFile::open(path);
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(other->tryLock());
    EXPECT_EQ(other->holder(), static_cast<unsigned long>(process.dwProcessId));
    EXPECT_FALSE(platform::LockFile::open(path)->tryLock());

    TerminateProcess(process.hProcess, 9);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(held);
    EXPECT_TRUE(other->tryLock());
    // And a run on a free installation takes it at once.
    other.reset();
    EXPECT_NO_THROW(RunLock(dir.path(), false, {}));
}

TEST(WindowsGameProcess, EnvironmentBlockIsSortedByNameWithoutCase) {
    const std::wstring block =
        environmentBlock({"b_lower=1", "A_UPPER=2", "=C:=C:\\x", "BMR_GAMESERVER=\xc3\xb6", "a=3"});
    const std::wstring expected = std::wstring(L"=C:=C:\\x") + L'\0' + L"a=3" + L'\0' + L"A_UPPER=2" + L'\0' +
                                  L"BMR_GAMESERVER=\u00f6" + L'\0' + L"b_lower=1" + L'\0' + L'\0';
    EXPECT_EQ(block, expected);
}

// The rows the Linux test checks for both systems, through the comparison the game's
// environment gets here: the system's own, which takes any spelling for the same name.
TEST(WindowsGameRules, EnvironmentOverridesCompareNamesAsWindowsDoes) {
    for (const auto& row : ENVIRONMENT_CASES) {
        SCOPED_TRACE(row.label);
        std::vector<std::string> expected = row.*ENVIRONMENT_COLUMN;
        expected.insert(expected.end(), ENVIRONMENT_OURS.begin(), ENVIRONMENT_OURS.end());
        EXPECT_EQ(environmentWith(row.base, ENVIRONMENT_OVERRIDES, ENVIRONMENT_REMOVALS), expected);
    }
}

class WindowsGameStart : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(WindowsGameStart, StartsInANonAsciiDirectoryAndReportsTheExitCode) {
    InstallDir dir;
    fs::copy_file(pathFromUtf8(platform::executableDir()) / "BMREngine64.exe", dir.path() / "BMREngine64.exe");
    // An inheritable handle the game must not receive.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);

    // Inherited under other spellings of the game's names, which Windows takes for the same.
    const auto environment =
        platform::environmentWith({"ZZ_LAST=1", "aa_first=2", "bmr_playcookie=stale", "Bmr_PersistCookie=1"},
                              {{"BMR_PLAYCOOKIE", "c\xc3\xb6okie"},
                               {"BMR_TEST_EXIT", std::to_string(GetParam())},
                               {"BMR_TEST_HANDLE", std::to_string(reinterpret_cast<std::uintptr_t>(event))}},
                              {"BMR_PERSISTCOOKIE"});
    const auto game = startGame(GameLaunch{"./BMREngine64", dir.utf8(), environment});
    std::optional<std::int64_t> code;
    for (int i = 0; i < 600 && !code; ++i) {
        code = game->poll();
        if (!code) {
            Sleep(50);  // the launcher polls too; there is nothing to wait on through the interface
        }
    }
    CloseHandle(event);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, static_cast<std::int64_t>(GetParam()));

    const std::string report = readFile(dir.path() / "engine-report.txt");
    EXPECT_NE(report.find("handle absent"), std::string::npos) << report;
    EXPECT_NE(report.find("env BMR_PLAYCOOKIE=c\xc3\xb6okie"), std::string::npos) << report;
    EXPECT_EQ(report.find("stale"), std::string::npos) << report;
    EXPECT_EQ(report.find("PersistCookie"), std::string::npos) << report;
    EXPECT_NE(report.find("cwd " + dir.utf8()), std::string::npos) << report;
    const auto first = report.find("env aa_first=2");
    const auto cookie = report.find("env BMR_PLAYCOOKIE");
    const auto last = report.find("env ZZ_LAST=1");
    EXPECT_TRUE(first < cookie && cookie < last) << report;
}

INSTANTIATE_TEST_SUITE_P(ExitCodes, WindowsGameStart, ::testing::Values(0u, 19u, 3u, 0xC0000005u));

}  // namespace
}  // namespace bmr::platform
