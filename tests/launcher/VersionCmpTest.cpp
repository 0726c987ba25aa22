#include <gtest/gtest.h>

#include "launcher/BMRLauncher.h"
#include "common/Errors.h"

namespace bmr {
namespace {

struct VersionCase {
    const char* candidate;
    std::optional<bool> expected;  // nullopt: not comparable
    bool fails = false;
};

TEST(VersionCmp, AgainstOwnVersion) {
    const VersionCase cases[] = {
        {"1.5.6", false},
        {"1.5.10", true},  // numbers, not texts
        {"1.05.6", false},
        {"1.5.5", false},
        {"2.0.0", true},
        {"1.6", std::nullopt},
        {"1.5.6.1", std::nullopt},
        {"", std::nullopt},
        {"1.4.beta", false},  // decided at the second piece
        {"1.5.beta", std::nullopt, true},
        {" 1 .+5. 7 ", true},  // blanks and a sign are accepted
        {"1.-5.9", false},
        {"1..6", std::nullopt, true},  // an empty piece is no number
        {"1.5.1_0", std::nullopt, true},
        {"00001.5.000007", true},
        {"1.5.99999999999999999999999", true},  // beyond 64 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.candidate);
        if (c.fails) {
            EXPECT_THROW(BMRLauncher::versionCmp(c.candidate, "1.5.6"), FormatError);
        } else {
            EXPECT_EQ(BMRLauncher::versionCmp(c.candidate, "1.5.6"), c.expected);
        }
    }
}

TEST(VersionCmp, OwnPieceIsReadToo) {
    EXPECT_THROW(BMRLauncher::versionCmp("1", "x"), FormatError);
    EXPECT_EQ(BMRLauncher::versionCmp("-0", "0"), false);
}

}  // namespace
}  // namespace bmr
