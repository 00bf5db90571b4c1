// render_screen is the oracle of every screen assertion in the prompt and menu
// tests, so it gets a table of its own: what an xterm-like terminal of that
// size shows after the bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/render_screen.h"

namespace kivo::test {
namespace {

struct ScreenCase {
    std::string name;
    unsigned short rows;
    unsigned short columns;
    std::string output;
    std::vector<std::string> screen;
};

void PrintTo(const ScreenCase& c, std::ostream* os) {
    *os << c.name;
}

class RenderScreen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(RenderScreen, ShowsWhatATerminalShows) {
    const ScreenCase& c = GetParam();
    EXPECT_EQ(render_screen(c.output, c.rows, c.columns), c.screen);
}

// Two-column and combining characters used below.
const std::string k_han = "\xE6\xBC\xA2";    // U+6F22, two columns
const std::string k_acute = "\xCC\x81";      // U+0301, combining
const std::string k_vs16 = "\xEF\xB8\x8F";   // U+FE0F, variation selector
const std::string k_arrow = "\xE2\x83\x97";  // U+20D7, combining arrow above

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderScreen,
    ::testing::Values(
        ScreenCase{"Plain", 3, 10, "ab\r\ncd", {"ab", "cd"}},
        ScreenCase{"EmptyLinesBelowAreDropped", 3, 10, "ab\r\n\r\n", {"ab"}},
        // Wrapping happens only when a character follows the last column.
        ScreenCase{"FullLineDoesNotWrapYet", 3, 5, "abcde", {"abcde"}},
        ScreenCase{"NextCharacterWraps", 3, 5, "abcdef", {"abcde", "f"}},
        ScreenCase{"FullLineThenNewLine", 3, 5, "abcde\r\nx", {"abcde", "x"}},
        ScreenCase{"FullLineThenReturn", 3, 5, "abcde\rX", {"Xbcde"}},
        ScreenCase{"ColourKeepsPendingWrap", 3, 5, "abcde\x1b[0m\r\nx", {"abcde", "x"}},
        // Erasing.
        ScreenCase{"EraseToLineEnd", 3, 10, "abcdef\x1b[3D\x1b[K", {"abc"}},
        ScreenCase{"EraseToLineStart", 3, 10, "abcdef\x1b[3D\x1b[1K", {"    ef"}},
        ScreenCase{"EraseLine", 3, 10, "abcdef\x1b[2Kx", {"      x"}},
        ScreenCase{"EraseBelow", 3, 10, "ab\r\ncd\r\nef\x1b[2A\x1b[2G\x1b[J", {"a"}},
        ScreenCase{"EraseAbove", 3, 10, "abc\r\ncde\r\nef\x1b[1A\x1b[2G\x1b[1J", {"", "  e", "ef"}},
        ScreenCase{"EraseScreen", 3, 10, "ab\r\ncd\x1b[2J", {}},
        // Cursor movement.
        ScreenCase{"ColumnAbsolute", 3, 10, "abc\x1b[1GX", {"Xbc"}},
        ScreenCase{"UpAndDown", 3, 10, "a\r\nb\x1b[1Ax\x1b[1By", {"ax", "b y"}},
        ScreenCase{"SaveAndRestore",
                   3,
                   10,
                   "ab\x1b"
                   "7\r\ncd\x1b"
                   "8X",
                   {"abX", "cd"}},
        ScreenCase{"Tab", 3, 20, "a\tb\tc", {"a       b       c"}},
        ScreenCase{"TabStopsAtLastColumn", 3, 10, "abcdefghi\tX", {"abcdefghiX"}},
        ScreenCase{"Backspace", 3, 10, "abc\b\bX", {"aXc"}},
        // Sequences that draw nothing.
        ScreenCase{"HiddenCursor", 3, 10, "\x1b[?25la\x1b[?25h", {"a"}},
        ScreenCase{"CharacterSet", 3, 10, "\x1b(Ba\x1b(0b", {"ab"}},
        ScreenCase{"WindowTitle", 3, 10, "\x1b]0;title\ax\x1b]2;t\x1b\\y", {"xy"}},
        // Wide characters take two columns and wrap whole.
        ScreenCase{"Wide", 3, 10, k_han + k_han + "x", {k_han + k_han + "x"}},
        ScreenCase{"WideWrapsWhole", 3, 5, "abcd" + k_han, {"abcd", k_han}},
        ScreenCase{"WideFillsLine", 3, 4, "ab" + k_han + "c", {"ab" + k_han, "c"}},
        // Overwriting either half of a wide character blanks the other half.
        ScreenCase{"OverwriteFirstHalf", 3, 10, k_han + "b\rx", {"x b"}},
        ScreenCase{"OverwriteSecondHalf", 3, 10, k_han + "b\r\x1b[1Cx", {" xb"}},
        ScreenCase{"EraseFromSecondHalf", 3, 10, "a" + k_han + "b\x1b[3G\x1b[K", {"a"}},
        // Combining marks join the character before them.
        ScreenCase{"Combining", 3, 10, "e" + k_acute + "x", {"e" + k_acute + "x"}},
        ScreenCase{"CombiningAtLastColumn", 3, 3, "abc" + k_acute + "d", {"abc" + k_acute, "d"}},
        ScreenCase{"CombiningOnWide", 3, 10, k_han + k_acute + "x", {k_han + k_acute + "x"}},
        ScreenCase{"CombiningOnWideThenOverwrite", 3, 10, k_han + k_arrow + "\rx", {"x"}},
        // A zero-width character takes no column of its own.
        ScreenCase{"VariationSelector", 3, 10, "a" + k_vs16 + "bc\x1b[2GX", {"a" + k_vs16 + "Xc"}},
        ScreenCase{"ZeroWidthSpace",
                   3,
                   10,
                   "a\xE2\x80\x8B"
                   "bc\x1b[2GX",
                   {"a\xE2\x80\x8BXc"}},
        // Scrolling: the top line leaves, and later movement is relative to the new screen.
        ScreenCase{"Scroll", 2, 10, "1\r\n2\r\n3", {"2", "3"}},
        ScreenCase{"ScrollByWrap", 2, 3, "abcdefg", {"def", "g"}},
        ScreenCase{"UpAfterScroll", 2, 10, "1\r\n2\r\n3\x1b[1AX", {"2X", "3"}}),
    [](const testing::TestParamInfo<ScreenCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kivo::test
