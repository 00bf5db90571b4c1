#include "platform/text.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(Text, InvalidUtf8BecomesReplacementCharacter) {
    EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9"));
    EXPECT_FALSE(is_valid_utf8("bad \xFF"));
    EXPECT_EQ(to_valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(to_valid_utf8("\xE2\x82"), "\xEF\xBF\xBD");
}

TEST(Text, TrimRemovesUnicodeWhiteSpace) {
    EXPECT_EQ(trim("  a b \t\r"), "a b");
    EXPECT_EQ(trim("\xE3\x80\x80x\xC2\xA0"), "x");
    EXPECT_EQ(trim("   "), "");
}

}  // namespace
}  // namespace kivo
