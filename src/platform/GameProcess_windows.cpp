#include <windows.h>

#include <filesystem>

#include "platform/GameProcess.h"
#include "platform/GameRules.h"

namespace bmr {
namespace {

std::wstring wide(const std::string& utf8) { return std::filesystem::u8path(utf8).wstring(); }

class WindowsGameProcess : public GameProcess {
public:
    explicit WindowsGameProcess(HANDLE process) : process_(process) {}
    ~WindowsGameProcess() override { CloseHandle(process_); }

    std::optional<std::int64_t> poll() override {
        if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
            return std::nullopt;
        }
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return game::exitCodeFromWindows(code);
    }

private:
    HANDLE process_;
};

}  // namespace

std::unique_ptr<GameProcess> startGame(const GameLaunch& launch) {
    // The environment block: NUL-separated entries ending in an empty one.
    std::wstring block;
    for (const auto& entry : launch.environment) {
        block += wide(entry);
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    const std::wstring cwd = wide(launch.workingDirectory);
    std::wstring commandLine = L"\"" + wide(launch.program) + L".exe\"";
    const std::wstring application =
        (std::filesystem::path(cwd) / std::filesystem::u8path(launch.program + ".exe")).wstring();

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, block.data(), cwd.c_str(), &startup, &info)) {
        throw GameStartError("cannot start the game: Windows error " + std::to_string(GetLastError()));
    }
    CloseHandle(info.hThread);
    return std::make_unique<WindowsGameProcess>(info.hProcess);
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> entries;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* e = block; e != nullptr && *e != L'\0'; e += wcslen(e) + 1) {
        entries.push_back(std::filesystem::path(e).u8string());
    }
    FreeEnvironmentStringsW(block);
    return entries;
}

}  // namespace bmr
