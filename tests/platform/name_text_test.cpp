#include "platform/name_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace kivo {
namespace {

const std::string k_escape(k_name_escape);

struct NameCase {
    const char* name;
    std::string raw;
    std::string text;
};

// Every name becomes valid UTF-8 and comes back byte for byte; a valid name
// without the escape character is its own text.
TEST(NameText, EveryNameRoundTripsThroughValidText) {
    const NameCase cases[] = {
        {"ascii", "src/a.txt", "src/a.txt"},
        {"valid UTF-8",
         "\xC3\x9C"
         "bersicht/\xE6\xBC\xA2.txt",
         "\xC3\x9C"
         "bersicht/\xE6\xBC\xA2.txt"},
        {"latin-1", "caf\xE9.txt", "caf" + k_escape + "e9.txt"},
        {"latin-1 folder", "d\xFC/r\xE9sum\xE9",
         "d" + k_escape + "fc/r" + k_escape + "e9sum" + k_escape + "e9"},
        {"cut-short sequence", "a\xE2\x82", "a" + k_escape + "e2" + k_escape + "82"},
        {"overlong slash", "\xC0\xAF", k_escape + "c0" + k_escape + "af"},
        {"escape character itself", "x" + k_escape + "e9",
         "x" + k_escape + "ef" + k_escape + "b7" + k_escape + "90e9"},
        // Windows: an unpaired surrogate in the form path_to_raw_text gives it.
        {"lone surrogate",
         "a\xED\xA0\xBD"
         "b",
         "a" + k_escape + "ed" + k_escape + "a0" + k_escape +
             "bd"
             "b"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = name_to_text(c.raw);
        EXPECT_EQ(text, c.text);
        EXPECT_TRUE(is_valid_utf8(text));
        EXPECT_EQ(name_from_text(text), c.raw);
    }
}

// Two different names never share a text: in particular a valid name that
// holds the escape and hex digits is not the Latin-1 name it looks like.
TEST(NameText, NoValidNameTakesAnEncodedNamesText) {
    const std::string latin1 = "caf\xE9";
    const std::string look_alike = "caf" + k_escape + "e9";
    EXPECT_NE(name_to_text(latin1), name_to_text(look_alike));
    EXPECT_EQ(name_from_text(name_to_text(look_alike)), look_alike);
}

// Texts no run writes decode as they stand: an escape without two lowercase
// digits, or with the digits of an ASCII byte, so that no '/', '.' or NUL
// appears in a name that the guard did not see in its text.
TEST(NameText, TextsNoRunWritesStandForThemselves) {
    const std::string cases[] = {k_escape,        k_escape + "e",    k_escape + "E9",
                                 k_escape + "2f", k_escape + "2e..", k_escape + "00",
                                 k_escape + "zz", "a" + k_escape};
    for (const std::string& text : cases) {
        SCOPED_TRACE(escape_invalid_utf8(text));
        EXPECT_EQ(name_from_text(text), text);
    }
}

TEST(NameText, ShownTextsEscapeTheBytesThatAreNotUtf8) {
    EXPECT_EQ(shown_name_text(name_to_text("d\xFC/caf\xE9.txt")), "d\\xfc/caf\\xe9.txt");
    EXPECT_EQ(shown_name_text("plain.txt"), "plain.txt");
}

// The Windows side turns the three-byte form of a surrogate back into it.
TEST(NameText, Utf16KeepsTheSurrogateItWasGiven) {
    const std::u16string units =
        u"a\xD83D"
        u"b\U0001F600";
    const std::string raw = utf16_to_utf8(units, LoneSurrogate::keep);
    EXPECT_EQ(utf8_to_utf16(name_from_text(name_to_text(raw)), LoneSurrogate::keep), units);
    // Without keep, and for bytes that are no surrogate, U+FFFD as always.
    EXPECT_EQ(utf8_to_utf16(raw),
              u"a\uFFFD"
              u"b\U0001F600");
    EXPECT_EQ(utf8_to_utf16("caf\xE9", LoneSurrogate::keep), u"caf\uFFFD");
}

}  // namespace
}  // namespace kivo
