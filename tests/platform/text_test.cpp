#include "platform/text.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(Text, InvalidUtf8BecomesReplacementCharacter) {
    EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9"));
    EXPECT_FALSE(is_valid_utf8("bad \xFF"));
    EXPECT_EQ(to_valid_utf8("a\xFF"
                            "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(to_valid_utf8("\xE2\x82"), "\xEF\xBF\xBD");
}

TEST(Text, TrimRemovesUnicodeWhiteSpace) {
    EXPECT_EQ(trim("  a b \t\r"), "a b");
    EXPECT_EQ(trim("\xE3\x80\x80x\xC2\xA0"), "x");
    EXPECT_EQ(trim("   "), "");
}

TEST(Text, EscapeShowsEachInvalidByte) {
    struct Case {
        std::string bytes;
        std::string escaped;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"\xC3\x9C"
         "bersicht \xE2\x98\x83",
         "\xC3\x9C"
         "bersicht \xE2\x98\x83"},
        {"caf\xE9.txt", "caf\\xe9.txt"},
        {"\xFF\xFE", "\\xff\\xfe"},
        // A cut sequence: each of its bytes, then what follows as it is.
        {"a\xE2\x82"
         "b",
         "a\\xe2\\x82"
         "b"},
        // Overlong form and an encoded surrogate are invalid too.
        {"\xC0\xAF", "\\xc0\\xaf"},
        {"\xED\xA0\x80x", "\\xed\\xa0\\x80x"},
        {"ok\\x41", "ok\\x41"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escape_invalid_utf8(c.bytes), c.escaped) << c.escaped;
    }
}

TEST(Text, RawPathTextKeepsWhatLossyTextReplaces) {
    std::filesystem::path name = path_from_text("caf\xC3\xA9");
    EXPECT_EQ(path_to_raw_text(name), "caf\xC3\xA9");
#ifndef _WIN32
    // A POSIX name may hold any bytes.
    std::filesystem::path invalid(std::string("caf\xE9"));
    EXPECT_FALSE(is_valid_utf8(path_to_raw_text(invalid)));
    EXPECT_EQ(escape_invalid_utf8(path_to_raw_text(invalid)), "caf\\xe9");
    EXPECT_EQ(path_to_text(invalid), "caf\xEF\xBF\xBD");
#endif
}

}  // namespace
}  // namespace kivo
