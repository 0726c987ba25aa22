// The crash report names the line that raised a failure, whatever its type.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Errors.h"
#include "platform/CrashReport.h"

namespace bmr::platform {
namespace {

int raisingLine = 0;

// Each raises at the line it records; noinline keeps it a frame of its own.
[[gnu::noinline]] void outOfRangeInTheRuntime() {
    const std::vector<int> numbers{1, 2};
    raisingLine = __LINE__, static_cast<void>(numbers.at(5));
}

[[gnu::noinline]] void ownRuntimeError() {
    raisingLine = __LINE__, throw std::runtime_error("broken");
}

// The launcher's own kind carries the addresses it was raised at.
[[gnu::noinline]] void ownErrorKind() {
    raisingLine = __LINE__, throw FormatError("the manifest is not an object");
}

[[gnu::noinline]] void notAnException() {
    raisingLine = __LINE__, throw 7;
}

// Between the raise and the report another exception is thrown and caught on the thread.
[[gnu::noinline]] void raisedWhileOthersComeAndGo() {
    struct Cleanup {
        ~Cleanup() {
            try {
                throw std::logic_error("handled in a destructor");
            } catch (const std::logic_error&) {
            }
        }
    };
    Cleanup cleanup;
    raisingLine = __LINE__, throw std::invalid_argument("first");
}

TEST(CrashReport, NamesTheRaisingLineForAnyKind) {
    struct Row {
        const char* kind;
        std::function<void()> raise;
        const char* function;
    };
    const Row rows[] = {
        {"std::out_of_range", outOfRangeInTheRuntime, "outOfRangeInTheRuntime"},
        {"std::runtime_error", ownRuntimeError, "ownRuntimeError"},
        {"FormatError", ownErrorKind, "ownErrorKind"},
        {"int", notAnException, "notAnException"},
        {"std::invalid_argument", raisedWhileOthersComeAndGo, "raisedWhileOthersComeAndGo"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        FailureReport report;
        try {
            row.raise();
        } catch (...) {
            report = describeFailure(std::current_exception());
        }
        EXPECT_EQ(report.kindName, row.kind);
        const std::string text = formatCrashReport(report);
        const std::string expected = "CrashReportTest.cpp\", line " + std::to_string(raisingLine) + ", in ";
        const auto at = text.find(expected);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_NE(text.find(row.function, at), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace bmr::platform
