#pragma once

#include <exception>
#include <string>

#include "common/ReturnAddresses.h"

namespace bmr::platform {

struct FailureReport {
    std::string kindName;
    std::string message;
    ReturnAddresses raisedAt;  // where it was raised when known, else where it was caught
};

// Describes the exception; call inside a catch block or with a captured pointer. Cheap:
// the addresses are symbolised only by formatCrashReport.
FailureReport describeFailure(std::exception_ptr failure);

// The report's text: "Kind: message", then the stack trace, outermost call first.
std::string formatCrashReport(const FailureReport& report);

// Writes the text to "crash.txt" in the current working directory, with a last line
// naming the log file when the process keeps one. Throws
// std::system_error when the file cannot be written.
void writeCrashReport(const std::string& text, const std::string& path = "crash.txt");

}  // namespace bmr::platform
