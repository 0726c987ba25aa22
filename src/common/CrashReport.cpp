/*
 * Turns a caught exception into a report of kind, message and stack frames, then renders it as
 * text or saves it. writeCrashReport calls formatCrashReport itself, so callers hand it the report
 * that describeFailure returned, not text.
 */
#include "common/CrashReport.h"

#include <cxxabi.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <typeinfo>

#include "common/Errors.h"

namespace bmr {
namespace {

std::string typeName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, hence free as the deleter; when it fails, the
    // mangled name is reported instead.
    std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                    &std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(type.name());
}

}  // namespace

FailureReport describeFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TracedError& e) {
        return {e.kindName(), e.what(), e.trace()};
    } catch (const std::exception& e) {
        return {typeName(typeid(e)), e.what(), captureStacktrace(1)};
    } catch (...) {
        // A thrown value outside std::exception has no what(): throw 42 is reported as "int" with
        // an empty message.
        const std::type_info* type = abi::__cxa_current_exception_type();
        return {type ? typeName(*type) : "unknown", "", captureStacktrace(1)};
    }
}

std::string formatCrashReport(const FailureReport& report) {
    std::string text = report.kindName + ": " + report.message + "\n";
    for (const auto& frame : report.trace) {
        text += formatFrame(frame) + "\n";
    }
    return text;
}

void writeCrashReport(const FailureReport& report, const std::string& path) {
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    out << formatCrashReport(report);
    // Flushing first makes a failed write visible to the check below.
    out.flush();
    if (!out) {
        throw std::system_error(errno, std::generic_category(), "cannot write " + path);
    }
}

}  // namespace bmr
