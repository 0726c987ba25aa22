/*
 * Compares formEncode's output with exact strings, first for single values under a fixed name,
 * then for a whole list of fields.
 */
#include <gtest/gtest.h>

#include "net/FormEncoding.h"

namespace bmr::net {
namespace {

TEST(FormEncoding, EscapesEveryByteButTheUnreservedOnes) {
    struct Case {
        const char* value;
        const char* encoded;
    };
    const Case cases[] = {
        {"two words", "two+words"},
        {"a&b", "a%26b"},
        {"a=b", "a%3Db"},
        {"\xC3\xBC", "%C3%BC"},  // ü as its UTF-8 bytes
        {"~_.-", "~_.-"},
        {"*", "%2A"},
        {"+", "%2B"},
        {"%", "%25"},
        {"\xF0\x9F\x8E\xAE", "%F0%9F%8E%AE"},  // an emoji, four bytes
        {"AZaz09", "AZaz09"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(formEncode({{"v", c.value}}), std::string("v=") + c.encoded);
    }
}

// An & or = inside a value becomes %26 or %3D, so x&y=z stays one value and the bare signs left
// only separate fields.
TEST(FormEncoding, KeepsFieldOrderAndEncodesNamesToo) {
    EXPECT_EQ(formEncode({{"username", "jo"}, {"pass word", "x&y=z"}, {"persistent", "true"}}),
              "username=jo&pass+word=x%26y%3Dz&persistent=true");
}

}  // namespace
}  // namespace bmr::net
