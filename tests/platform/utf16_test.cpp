/*
 * Checks the conversions between UTF-16 and UTF-8 in both directions, with one table of cases for
 * each. Malformed input becomes U+FFFD by default; LoneSurrogate::keep is the exception and has
 * its own test. The last test sends valid text both ways.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace kivo {
namespace {

// The name becomes part of the gtest test name, so it must be unique within its table and hold
// only letters, digits and underscores.
struct Utf16Case {
    std::string name;
    std::u16string units;
    std::string utf8;
};

class Utf16ToUtf8 : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8, UnpairedSurrogatesBecomeReplacementCharacters) {
    EXPECT_EQ(utf16_to_utf8(GetParam().units), GetParam().utf8);
}

const std::string k_fffd = "\xEF\xBF\xBD";

// Boundaries holds the values on either side of each change in UTF-8 length: 7F takes one byte, 80
// and 7FF two, 800 and FFFF three. The lone surrogates are the halves of U+1F600: less 0x10000 it
// is 0xF600, whose upper ten bits give D800 + 3D = D83D and lower ten DC00 + 200 = DE00.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ToUtf8,
    ::testing::Values(Utf16Case{"Empty", u"", ""}, Utf16Case{"Ascii", u"a.txt", "a.txt"},
                      Utf16Case{"TwoAndThreeBytes", u"\u00FC\u6F22", "\xC3\xBC\xE6\xBC\xA2"},
                      Utf16Case{"Nul", std::u16string(1, u'\0'), std::string(1, '\0')},
                      Utf16Case{"Boundaries", u"\u007F\u0080\u07FF\u0800\uFFFF",
                                "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
                      Utf16Case{"Pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
                      Utf16Case{"LastPair", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
                      Utf16Case{"LoneHigh",
                                u"a\xD83D"
                                u"b",
                                "a" + k_fffd + "b"},
                      Utf16Case{"LoneLow",
                                u"a\xDE00"
                                u"b",
                                "a" + k_fffd + "b"},
                      Utf16Case{"HighAtEnd", u"a\xD83D", "a" + k_fffd},
                      Utf16Case{"LowBeforeHigh", u"\xDE00\xD83D", k_fffd + k_fffd},
                      // The second high surrogate still pairs with the low one after it.
                      Utf16Case{"TwoHighsThenLow", u"\xD83D\xD83D\xDE00",
                                k_fffd + "\xF0\x9F\x98\x80"}),
    [](const testing::TestParamInfo<Utf16Case>& info) { return info.param.name; });

// Kept, a lone surrogate stays visible as three bytes that are not valid UTF-8,
// while pairs convert as always.
TEST(Utf16ToUtf8Keeping, LoneSurrogatesStayVisibleAndInvalid) {
    const std::string kept = utf16_to_utf8(
        u"a\xD83D"
        u"b\U0001F600",
        LoneSurrogate::keep);
    EXPECT_EQ(kept,
              "a\xED\xA0\xBD"
              "b\xF0\x9F\x98\x80");
    EXPECT_FALSE(is_valid_utf8(kept));
    // The final b of \xbdb is the letter from the input, not a hex digit. The valid pair after it
    // passes through unescaped.
    EXPECT_EQ(escape_invalid_utf8(kept), "a\\xed\\xa0\\xbdb\xF0\x9F\x98\x80");
}

struct Utf8Case {
    std::string name;
    std::string utf8;
    std::u16string units;
};

class Utf8ToUtf16 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16, InvalidSequencesBecomeReplacementCharacters) {
    EXPECT_EQ(utf8_to_utf16(GetParam().utf8), GetParam().units);
}

// An invalid sequence gives one U+FFFD however long it is: AboveUnicode has four bytes and yields
// a single unit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUtf16,
    ::testing::Values(Utf8Case{"Empty", "", u""}, Utf8Case{"Ascii", "git", u"git"},
                      Utf8Case{"Bmp", "\xC3\xBC\xE6\xBC\xA2", u"\u00FC\u6F22"},
                      Utf8Case{"Supplementary", "\xF0\x9F\x98\x80", u"\U0001F600"},
                      Utf8Case{"LoneContinuation", "a\x80z", u"a\uFFFDz"},
                      Utf8Case{"Truncated", "a\xE6\xBC", u"a\uFFFD"},
                      // An encoded surrogate is no UTF-8: its prefix is one replacement.
                      Utf8Case{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD"},
                      Utf8Case{"Overlong", "\xC0\xAF", u"\uFFFD"},
                      Utf8Case{"AboveUnicode", "\xF4\x90\x80\x80", u"\uFFFD"}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return info.param.name; });

// The text mixes characters of one, two, three and four bytes. Only valid text can make the round
// trip, since a replacement character does not tell what it replaced.
TEST(Utf16, ValidTextSurvivesBothWays) {
    const std::string text = "C:\\Users\\J\xC3\xBCrgen\\\xE6\xBC\xA2\\\xF0\x9F\x98\x80.txt";
    EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(text)), text);
}

}  // namespace
}  // namespace kivo
