#pragma once

#include <exception>
#include <string>

#include "platform/Stacktrace.h"

namespace bmr {

struct FailureReport {
    std::string kindName;
    std::string message;
    Stacktrace trace;  // where it was raised when known, else where it was caught
};

// Describes the exception; call inside a catch block or with a captured pointer.
FailureReport describeFailure(std::exception_ptr failure);

std::string formatCrashReport(const FailureReport& report);

// Writes "crash.txt" in the current working directory. Throws when the file
// cannot be written.
void writeCrashReport(const FailureReport& report, const std::string& path = "crash.txt");

}  // namespace bmr
