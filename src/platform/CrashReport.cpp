/*
 * Turns a caught exception into a crash report on disk. describeFailure rethrows the exception to
 * learn its type, its message and the addresses where it was raised or, failing that, caught.
 * formatCrashReport resolves those addresses into text, and writeCrashReport stores the text with
 * the log file's path at the end.
 */
#include "platform/CrashReport.h"

#include <cxxabi.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <typeinfo>

#include "common/Errors.h"
#include "platform/ConsoleLog.h"
#include "platform/Stacktrace.h"
#include "platform/ThrowTrace.h"

namespace bmr::platform {
namespace {

std::string typeName(const std::type_info& type) {
    int status = 0;
    // The demangled name is allocated with malloc, hence std::free as the deleter. If demangling
    // fails, the mangled name is used.
    std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                    &std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(type.name());
}

// Prefers the recorded throw site and falls back to the current stack. noinline keeps this
// function a frame of its own in that stack.
[[gnu::noinline]] ReturnAddresses raisedOrCaughtHere(const void* object, const std::type_info& type) {
    if (auto raised = throwSite(object, type)) {
        return *raised;
    }
    return ReturnAddresses::capture(2);
}

}  // namespace

// failure must not be null, as std::rethrow_exception requires.
FailureReport describeFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TracedError& e) {
        return {e.kindName(), e.what(), e.raisedAt()};
    } catch (const std::exception& e) {
        const std::type_info& type = typeid(e);
        // The most derived object's address is the one the runtime threw.
        return {typeName(type), e.what(), raisedOrCaughtHere(dynamic_cast<const void*>(&e), type)};
    } catch (...) {
        // Without an object to ask, the runtime still knows the type: throw 42 is reported as
        // "int" with an empty message.
        const std::type_info* type = abi::__cxa_current_exception_type();
        if (type == nullptr) {
            return {"unknown", "", ReturnAddresses::capture(1)};
        }
        return {typeName(*type), "", raisedOrCaughtHere(nullptr, *type)};
    }
}

std::string formatCrashReport(const FailureReport& report) {
    std::string text = report.kindName + ": " + report.message + "\n";
    for (const auto& frame : symbolizeStacktrace(report.raisedAt)) {
        text += formatFrame(frame) + "\n";
    }
    return text;
}

void writeCrashReport(const std::string& report, const std::string& path) {
    // The console's lines before the failure tell what led to it.
    const std::string text =
        platform::consoleLogPath().empty() ? report : report + "Log file: " + platform::consoleLogPath() + "\n";
#ifdef _WIN32
    const char* mode = "w";  // the game is started without inheriting handles
#else
    const char* mode = "we";  // close-on-exec: a game started meanwhile must not inherit it
#endif
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::fopen(path.c_str(), mode), &std::fclose);
    if (!out) {
        throw std::system_error(errno, std::generic_category(), "cannot write " + path);
    }
    // Buffered text may fail to reach the disk only at fclose, so its result counts too. release
    // keeps the deleter from closing the file a second time; after a short fwrite the deleter
    // closes it.
    if (std::fwrite(text.data(), 1, text.size(), out.get()) != text.size() || std::fclose(out.release()) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot write " + path);
    }
}

}  // namespace bmr::platform
