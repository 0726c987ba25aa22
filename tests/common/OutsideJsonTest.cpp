/*
 * Tests the parser for JSON from outside: its nesting limit of 512 levels, its refusal of
 * malformed text, and its handling of member order and repeated names. Both entry points are
 * checked, the one that throws and the one that returns a discarded value.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/OutsideJson.h"

namespace bmr {
namespace {

// Repeats open and then close depth times; nested(2) gives "[[]]". A pair that opens two levels
// doubles the depth, so 257 repeats make 514.
std::string nested(std::size_t depth, const std::string& open = "[", const std::string& close = "]") {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

TEST(OutsideJson, RefusesNestingPastTheLimit) {
    struct Row {
        const char* what;
        std::string text;
        bool accepted;
    };
    // The escaped-backslash row nests 511 arrays in one more, exactly 512, so it passes only if
    // the string is seen to end at the right quote.
    const Row rows[] = {
        {"512 arrays", nested(512), true},
        {"513 arrays", nested(513), false},
        {"objects and arrays mixed", nested(257, "{\"a\":[", "]}"), false},  // 514 levels
        {"100,000 levels in a member", "{\"banner\": " + nested(100000) + "}", false},
        {"brackets inside strings do not count", "[\"" + std::string(600, '[') + "\\\"" + std::string(600, '{') + "\"]",
         true},
        {"an escaped backslash ends nothing", "[\"\\\\\", " + nested(511) + "]", true},
        {"not JSON at all", "<html>", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(!parseOutsideJsonOrDiscarded(row.text).is_discarded(), row.accepted);
        if (row.accepted) {
            EXPECT_NO_THROW(parseOutsideJson(row.text));
        } else {
            EXPECT_THROW(parseOutsideJson(row.text), NotJsonError);
        }
    }
}

// A name given twice keeps its first place and takes its last value, at any depth, as the
// saved-logins file's reference tools (Python's json) read it.
TEST(OutsideJson, KeepsTheMembersInDocumentOrder) {
    const auto value = parseOutsideJson(R"({"b": 1, "a": {"y": 1, "x": 2, "y": 3}, "b": [4], "c": null})");
    EXPECT_EQ(value.dump(), R"({"b":[4],"a":{"y":3,"x":2},"c":null})");
    EXPECT_EQ(parseOutsideJson(R"([{"k": 1}, {"k": 2, "k": {"k": 3}}])").dump(), R"([{"k":1},{"k":{"k":3}}])");
    // A complete value followed by more text is refused as a whole.
    EXPECT_TRUE(parseOutsideJsonOrDiscarded(R"({"a": 1} trailing)").is_discarded());
}

}  // namespace
}  // namespace bmr
