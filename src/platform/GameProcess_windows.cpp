#include <windows.h>

#include <algorithm>

#include "common/PathText.h"
#include "platform/GameProcess.h"
#include "platform/GameRules.h"
#include "platform/WinText.h"

namespace bmr::platform {
namespace {

class WindowsGameProcess : public GameProcess {
public:
    explicit WindowsGameProcess(HANDLE process) : process_(process) {}
    ~WindowsGameProcess() override { CloseHandle(process_); }
    WindowsGameProcess(const WindowsGameProcess&) = delete;
    WindowsGameProcess& operator=(const WindowsGameProcess&) = delete;

    std::optional<std::int64_t> poll() override {
        const DWORD state = WaitForSingleObject(process_, 0);
        if (state == WAIT_TIMEOUT) {
            return std::nullopt;
        }
        DWORD code = 0;
        if (state != WAIT_OBJECT_0 || !GetExitCodeProcess(process_, &code)) {
            throw GameStartError(win::lastErrorText("waiting for the game"));
        }
        return exitCodeFromWindows(code);
    }

private:
    HANDLE process_;
};

std::wstring_view nameOf(const std::wstring& entry) {
    // "=C:=C:\dir" entries (a drive's current directory) have a name that starts with '='.
    const std::size_t equals = entry.find(L'=', 1);
    return std::wstring_view(entry).substr(0, equals);
}

// CreateProcess wants the block sorted by name, without regard to case or locale.
bool nameBefore(const std::wstring& a, const std::wstring& b) {
    const auto x = nameOf(a);
    const auto y = nameOf(b);
    return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
           CSTR_LESS_THAN;
}

}  // namespace

std::wstring environmentBlock(const std::vector<std::string>& environment) {
    std::vector<std::wstring> entries;
    entries.reserve(environment.size());
    for (const auto& entry : environment) {
        entries.push_back(win::widen(entry));
    }
    std::stable_sort(entries.begin(), entries.end(), nameBefore);
    // NUL-separated entries ending in an empty one.
    std::wstring block;
    for (const auto& entry : entries) {
        block += entry;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

std::unique_ptr<GameProcess> startGame(const GameLaunch& launch) {
    std::wstring block = environmentBlock(launch.environment);
    const std::filesystem::path cwd = pathFromUtf8(launch.workingDirectory.empty() ? "." : launch.workingDirectory);
    // Windows adds the extension when it looks a program up; the launcher names it fully.
    const std::filesystem::path program = (cwd / pathFromUtf8(launch.program + ".exe")).lexically_normal();
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // No inherited handles: the game must not keep the launcher's files, sockets or
    // console pipes open. No console window either, for a game started from the GUI.
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, block.data(), cwd.c_str(), &startup, &info)) {
        throw GameStartError(win::lastErrorText("cannot start the game " + utf8Of(program)));
    }
    CloseHandle(info.hThread);
    return std::make_unique<WindowsGameProcess>(info.hProcess);
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> entries;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* e = block; e != nullptr && *e != L'\0'; e += wcslen(e) + 1) {
        entries.push_back(win::narrow(e));
    }
    FreeEnvironmentStringsW(block);
    return entries;
}

}  // namespace bmr::platform
