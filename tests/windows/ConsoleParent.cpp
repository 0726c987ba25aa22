// Plays the console a player starts the launcher from: a console program that starts
// the program named by its argument, waits for it and ends with its exit status. The
// launcher, a GUI program, joins this console; under Wine a Ctrl+C on it arrives as
// SIGINT, which the test sends.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <string>

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 2) {
        std::fputs("usage: console_parent PROGRAM\n", stderr);
        return 90;
    }
    std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(argv[1], command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "console_parent: cannot start the program (error %lu)\n", GetLastError());
        return 91;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 92;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}
