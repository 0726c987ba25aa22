// Helpers of the Windows suites, run under Wine by ctest (tools/wine-test.sh): servers come
// from the Linux side. BMR_WIN_MIRROR is nginx over TLS with a certificate from the CA in
// BMR_WIN_CA, serving BMR_WIN_ROOT; BMR_WIN_OTHER_CA_URL serves the same root with a
// certificate from another CA; BMR_WIN_PATCH_DIR holds a bsdiff patch and its two files;
// BMR_WIN_PATCH_EXE is blimmerton-patch.exe.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "common/Settings.h"

namespace bmr::test {

namespace fs = std::filesystem;

extern const char* const kInstallName;  // "Blimmertön ✓"

// The variable's value; throws when it is unset or empty (the test was not started by ctest
// under tools/wine-test.sh).
std::string required(const char* name);
void writeFile(const fs::path& path, const std::string& content);
// "(missing)" for a file that is not there.
std::string readFile(const fs::path& path);
std::string sha1Hex(const std::string& data);
std::string bzip2Compressed(const std::string& content);

// A fresh directory named with non-ASCII characters under the system's temporary directory.
class InstallDir {
public:
    InstallDir();
    ~InstallDir();
    InstallDir(const InstallDir&) = delete;
    InstallDir& operator=(const InstallDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string utf8() const;

private:
    fs::path path_;
};

// An open handle on a file, as another process holding it would have.
class Held {
public:
    Held(const fs::path& file, DWORD share);
    ~Held() { release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    void release();
    std::string read() const;

private:
    HANDLE h_;
};

// Settings for an installation at installBase with every endpoint at url, trusting BMR_WIN_CA.
Settings windowsSettings(const std::string& installBase, const std::string& url);

struct ProgramRun {
    DWORD exitCode = 0;
    std::string output;  // standard output and standard error together
};

// Starts program with the UTF-16 arguments, its output into a file, and waits.
ProgramRun runProgram(const fs::path& program, const std::wstring& arguments);

}  // namespace bmr::test
