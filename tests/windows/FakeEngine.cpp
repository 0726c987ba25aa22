// A stand-in for the game on Windows: reports what it was started with and exits with
// the code the test asks for.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
    std::wstring report;
    // The block exactly as the process received it, in its order.
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
        report += L"env ";
        report += e;
        report += L'\n';
    }
    FreeEnvironmentStringsW(block);
    wchar_t buffer[64] = {};
    if (GetEnvironmentVariableW(L"BMR_TEST_HANDLE", buffer, 64) > 0) {
        const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(buffer, nullptr, 10)));
        DWORD flags = 0;
        report += GetHandleInformation(handle, &flags) ? L"handle inherited\n" : L"handle absent\n";
    }
    wchar_t cwd[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, cwd);
    report += L"cwd ";
    report += cwd;
    report += L'\n';

    const int n = WideCharToMultiByte(CP_UTF8, 0, report.data(), static_cast<int>(report.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, report.data(), static_cast<int>(report.size()), utf8.data(), n, nullptr, nullptr);
    const HANDLE out = CreateFileW(L"engine-report.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(out);

    const DWORD length = GetEnvironmentVariableW(L"BMR_TEST_EXIT", buffer, 64);
    ExitProcess(length > 0 ? static_cast<UINT>(std::wcstoul(buffer, nullptr, 10)) : 0u);
}
