/*
 * Gives the Windows suites their fixtures: files, digests and bzip2 data, scratch install
 * directories, held file handles, launcher settings and child process runs. Most failures become a
 * std::runtime_error, so a broken setup stops the test with a message, while readFile reports its
 * failure in the returned text. InstallDir and Held tie a directory and a handle to a scope.
 * runProgram sends the child's output through a temporary file and picks it up with readFile once
 * the wait is over.
 */
#include "WindowsTestSupport.h"

#include <bzlib.h>

#include <fstream>
#include <stdexcept>

#include "common/PathText.h"
#include "patcher/Sha1.h"
#include "platform/SystemInfo.h"
#include "platform/WinText.h"
#include "support/TempDir.h"

namespace bmr::test {

// The escapes spell out UTF-8 bytes, so the name does not depend on the compiler's source
// character set. The n after \xb6 is no hex digit, which ends that escape.
const char* const kInstallName = "Blimmert\xc3\xb6n \xe2\x9c\x93";

std::string required(const char* name) {
    const auto value = platform::environmentVariable(name);
    if (!value || value->empty()) {
        throw std::runtime_error(std::string(name) + " is not set: run this through tools/wine-test.sh");
    }
    return *value;
}

void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Buffered data may reach the disk only here, so the check follows the flush. It also catches
    // a failed open, which leaves the stream in a failed state.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + utf8Of(path));
    }
}

std::string readFile(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // Any failure to get the size ends up here, not just an absent file.
    if (ec) {
        return "(missing)";
    }
    std::string content(static_cast<std::size_t>(size), '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    return content;
}

std::string sha1Hex(const std::string& data) {
    Sha1 sha;
    sha.update(data);
    return sha.hexDigest();
}

std::string bzip2Compressed(const std::string& content) {
    // Room for bzip2's worst case, as incompressible input grows: 1000 bytes of content get 1000 +
    // 10 + 600 = 1610.
    std::string out(content.size() + content.size() / 100 + 600, '\0');
    auto length = static_cast<unsigned>(out.size());
    // length goes in as the buffer's capacity and comes back as the compressed size, to which out
    // is then cut.
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(content.data()),
                                 static_cast<unsigned>(content.size()), 9, 0, 0) != BZ_OK) {
        throw std::runtime_error("bzip2 failed");
    }
    out.resize(length);
    return out;
}

InstallDir::InstallDir() {
    // Wine gives the suites' processes the same few ids, and a directory an earlier suite
    // could not remove (its links stay under Wine) keeps its name: a taken name is skipped.
    static int counter = 0;
    do {
        path_ = fs::temp_directory_path() /
                pathFromUtf8(std::string(kInstallName) + " " + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(++counter));
    } while (fs::exists(path_));
    fs::create_directories(path_);
}

InstallDir::~InstallDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when something in the directory
    // is still open.
    fs::remove_all(path_, ignored);
}

std::string InstallDir::utf8() const { return utf8Of(path_); }

// share decides what others may do with the file meanwhile; 0 makes every other open fail.
Held::Held(const fs::path& file, DWORD share)
    : h_(CreateFileW(file.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {
    if (h_ == INVALID_HANDLE_VALUE) {
        throw std::runtime_error(win::lastErrorText("cannot hold " + utf8Of(file)));
    }
}

void Held::release() {
    if (h_ != INVALID_HANDLE_VALUE) {
        CloseHandle(h_);
        // Resetting the handle lets a test release early without the destructor closing it twice.
        h_ = INVALID_HANDLE_VALUE;
    }
}

std::string Held::read() const {
    char buffer[256];
    DWORD n = 0;
    // Rewinds so that each call reads from the start; at most 256 bytes come back.
    SetFilePointer(h_, 0, nullptr, FILE_BEGIN);
    ReadFile(h_, buffer, sizeof buffer, &n, nullptr);
    return std::string(buffer, n);
}

Settings windowsSettings(const std::string& installBase, const std::string& url) {
    Endpoints e;
    e.websiteUrl = url;
    e.accountHost = "localhost";
    e.contentUrl = url;
    e.downloadUrl = url;
    e.statusUrl = url + "/status";
    e.caBundle = required("BMR_WIN_CA");
    Environment env;
    env.systemName = platform::systemName();
    env.processorArchitecture = platform::processorArchitecture();
    env.patcherBase = installBase;
    return Settings::make(e, env);
}

ProgramRun runProgram(const fs::path& program, const std::wstring& arguments) {
    const test::TempDir dir;
    const fs::path outputFile = dir.path() / "output.txt";
    // TRUE makes the handle inheritable, which the child needs to write to it.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE output = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        throw std::runtime_error(win::lastErrorText("cannot create the output file"));
    }
    // The quotes keep a program path with spaces as one argument. CreateProcessW may modify this
    // buffer, so it cannot be a constant.
    std::wstring command = L"\"" + program.wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &startup, &process);
    CloseHandle(output);
    if (!started) {
        throw std::runtime_error(win::lastErrorText("cannot start " + utf8Of(program)));
    }
    ProgramRun run;
    const DWORD waited = WaitForSingleObject(process.hProcess, 300000);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    // After five minutes the child is ended and 99 replaces the exit code read while it was still
    // running.
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 99);
        run.exitCode = 99;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.output = readFile(outputFile);
    return run;
}

}  // namespace bmr::test
