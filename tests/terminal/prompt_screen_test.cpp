// Widths and editing over UTF-8 as the prompts count them.
#include "terminal/prompt_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

TEST(PromptScreen, DisplayWidthCountsColumns) {
    struct Case {
        std::string text;
        size_t width;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA9t\xC3\xA9", 3},
        {"\xE6\x97\xA5\xE6\x9C\xAC", 4},   // two wide characters
        {"\xF0\x9F\x98\x80", 2},           // an emoji
        {"e\xCC\x81", 1},                  // a combining mark takes none
        {"\x1b[1m\x1b[32m?\x1b[0m x", 3},  // colour sequences take none
        {"a\xFF"
         "b",
         3},               // an invalid byte shows as one U+FFFD
        {"a\xE2\x82", 2},  // so does a cut sequence
    };
    for (const Case& c : cases) {
        EXPECT_EQ(display_width(c.text), c.width) << c.text;
    }
}

TEST(PromptScreen, PopCharacterRemovesOneWholeCharacter) {
    struct Case {
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"", ""},
        {"ab", "a"},
        {"a\xC3\xA9", "a"},
        {"a\xE6\x97\xA5", "a"},
        {"a\xF0\x9F\x98\x80", "a"},
        {"e\xCC\x81", "e"},            // the combining mark alone
        {"a\xFF", "a"},                // an invalid byte goes as one
        {"a\xE2\x82", "a"},            // a cut sequence goes whole
        {"\xC3\xA9\x80", "\xC3\xA9"},  // a stray continuation byte alone
    };
    for (const Case& c : cases) {
        std::string text = c.before;
        pop_character(text);
        EXPECT_EQ(text, c.after) << c.before;
    }
}

TEST(PromptScreen, FitWidthCutsAtACharacter) {
    EXPECT_EQ(fit_width("alpha", 5), "alpha");
    EXPECT_EQ(fit_width("alphabet", 5), "alph\xE2\x80\xA6");
    // A wide character that would pass the last column is left out whole.
    EXPECT_EQ(fit_width("ab\xE6\x97\xA5\xE6\x9C\xAC", 4), "ab\xE2\x80\xA6");
    EXPECT_EQ(fit_width("anything", 0), "");
}

TEST(PromptScreen, PrintableReplacesControlsAndInvalidBytes) {
    EXPECT_EQ(printable("a\tb"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(printable("a\xFF"
                        "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(printable("\xC2\x85x"), "\xEF\xBF\xBDx");  // a C1 control
    EXPECT_EQ(printable("\xE6\x97\xA5"), "\xE6\x97\xA5");
}

}  // namespace
}  // namespace kivo
