// The prompts driven in process: a table of key presses goes in; the answer,
// the keys left unread and the screen the prompt leaves come out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "support/fake_console.h"
#include "terminal/named_cases.h"
#include "terminal/prompt.h"

namespace kivo {
namespace {

using Lines = std::vector<std::string>;

using test::case_name;
using test::PrintTo;

using test::backspace;
using test::ctrl_c;
using test::down;
using test::drawn;
using test::enter;
using test::esc;
using test::FakeConsole;
using test::Gap;
using test::KeyTable;
using test::other;
using test::pause;
using test::Typed;
using test::up;

// Three items keep the list short enough for a number key to choose at once. The tests that need
// typed numbers of two digits use numbered_items(12) instead.
const Lines k_items{"alpha", "beta", "gamma"};
const std::string k_select_hint = "↑/↓ move, Enter choose, 1-3 pick";
const std::string k_multi_hint = "↑/↓ move, Space tick, a all, Enter confirm";

// Names count from 1 while indexes count from 0: the entry at index 11 is "item 12", which is also
// the number a person types for it.
Lines numbered_items(int count) {
    Lines items;
    for (int i = 1; i <= count; ++i) {
        items.push_back("item " + std::to_string(i));
    }
    return items;
}

// One row of the selection table. Both highlighted and chosen are zero-based indexes, while number
// keys count from 1, so the key "3" goes with chosen 2.
struct SelectCase {
    // Becomes the last part of the gtest test name through case_name, so it must be unique within
    // its table and hold only letters and digits.
    const char* name;
    Lines items;
    // Empty means that the list opens with no item highlighted, and then Enter and Space choose
    // nothing until a key has highlighted one.
    std::optional<size_t> highlighted;
    KeyTable keys;
    size_t chosen;
};

class SelectInProcess : public testing::TestWithParam<SelectCase> {};

// The choice, the one line that stays, and no key read past the choosing one.
TEST_P(SelectInProcess, ChoosesAndLeavesOneLine) {
    const SelectCase& c = GetParam();
    // The case is const, so the keys are copied before two more are added. The "zz" stands for
    // typing meant for whatever comes next, and the count of keys left below shows that the prompt
    // did not consume it.
    KeyTable keys = c.keys;
    keys.push_back("zz");
    FakeConsole console(keys);
    // The same console is passed twice, once to supply the keys and once to receive the drawing.
    Result<size_t> chosen = prompt_select(console, console, "Pick", c.items, c.highlighted);
    // ASSERT ends the test here on failure, because the next line reads the value of the result.
    ASSERT_TRUE(chosen.ok()) << chosen.error();
    EXPECT_EQ(*chosen, c.chosen);
    // The question, the items and the hint must all be gone: for EnterTakesHighlighted the whole
    // screen is "✔ Pick · beta".
    EXPECT_EQ(console.screen(), Lines{"✔ Pick · " + c.items[c.chosen]});
    EXPECT_EQ(console.keys_left(), 2u);
    EXPECT_TRUE(console.cursor_was_hidden());
    EXPECT_TRUE(console.cursor_visible());
}

constexpr std::nullopt_t none = std::nullopt;

// In a list of three a digit chooses immediately, and 0, 4 and 9 are ignored as out of range. In a
// list of twelve, digits build a number and Enter confirms it: "1", "2" gives item 12, index 11.
// With "45" the number 45 is past the end, so the 5 starts a new number and index 4 is chosen. In
// "1x2" the x ends the number 1, so the 2 stands alone and gives index 1. Arrows continue from the
// typed number: 9 and then down is item 10, index 9.
INSTANTIATE_TEST_SUITE_P(
    Prompt, SelectInProcess,
    testing::Values(
        SelectCase{"EnterTakesHighlighted", k_items, 1, {enter}, 1},
        SelectCase{"SpaceTakesHighlighted", k_items, 0, {down, " "}, 1},
        SelectCase{"UpWrapsToLast", k_items, 0, {up, enter}, 2},
        SelectCase{"DownWrapsToFirst", k_items, 2, {down, enter}, 0},
        SelectCase{"HighlightPastTheEndStartsAtFirst", k_items, 7, {enter}, 0},
        SelectCase{"EscAndQDoNothing", k_items, 1, {esc, "qQ", enter}, 1},
        SelectCase{"OtherKeysIgnored", k_items, 0, {other, "x", backspace, enter}, 0},
        SelectCase{"NumberKeyChoosesAtOnce", k_items, 0, {"3"}, 2},
        SelectCase{"NumbersPastTheListIgnored", k_items, 1, {"0", "4", "9", "2"}, 1},
        // Nothing highlighted: Enter, Space, Esc and q wait for an arrow key.
        SelectCase{"NothingHighlightedWaitsForDown",
                   k_items,
                   none,
                   {enter, " ", esc, "qQ", enter, down, enter},
                   0},
        SelectCase{"NothingHighlightedUpReachesLast", k_items, none, {enter, up, enter}, 2},
        SelectCase{"NothingHighlightedNumberKeyChooses", k_items, none, {enter, "2"}, 1},
        SelectCase{"LongListDigitsAddUp", numbered_items(12), 0, {"1", "2", enter}, 11},
        SelectCase{"LongListPastTheEndStartsAgain", numbered_items(12), 0, {"45", enter}, 4},
        SelectCase{"LongListOtherKeyEndsTheNumber", numbered_items(12), 0, {"1x2", enter}, 1},
        SelectCase{"LongListArrowsGoOn", numbered_items(12), 0, {"9", down, enter}, 9},
        SelectCase{"LongListQDoesNothing", numbered_items(12), 0, {"3", "q", enter}, 2},
        SelectCase{"LongListNothingHighlightedDigitsHighlight",
                   numbered_items(12),
                   none,
                   {enter, "1", "1", enter},
                   10}),
    case_name);

// A row that checks the live drawing rather than the result: the screen must match line for line,
// from the question down to the hint.
struct DrawingCase {
    const char* name;
    Lines items;
    std::optional<size_t> highlighted;
    // Height of the fake terminal, which limits how many items are visible at a time.
    size_t rows;
    KeyTable keys;
    Lines screen;
};

class SelectDrawing : public testing::TestWithParam<DrawingCase> {};

// The keys end before a choice: the input closes and the last drawing stays.
TEST_P(SelectDrawing, ShowsTheListAfterTheKeys) {
    const DrawingCase& c = GetParam();
    // None of the key tables here ends in a key that chooses, so the prompt runs out of input
    // while its list is still on the screen.
    FakeConsole console(c.keys, c.rows);
    Result<size_t> chosen = prompt_select(console, console, "Pick", c.items, c.highlighted);
    ASSERT_FALSE(chosen.ok());
    EXPECT_EQ(chosen.error(), "Terminal error: input closed");
    EXPECT_EQ(console.screen(), c.screen);
    EXPECT_TRUE(console.cursor_visible());
}

// The marker takes the place of the two leading spaces, so item texts stay aligned. The hint says
// "pick" for three items and "highlight" for twelve or thirty, matching what digits do there. In
// PagesWithinTheScreen, up wraps from the first item to the thirtieth. On 8 rows the list shows
// items 26 to 30, which with the question and the hint makes 7 lines.
INSTANTIATE_TEST_SUITE_P(
    Prompt, SelectDrawing,
    testing::Values(DrawingCase{"FirstHighlighted",
                                k_items,
                                0,
                                24,
                                {},
                                {"? Pick ›", "❯ alpha", "  beta", "  gamma", k_select_hint}},
                    DrawingCase{"HighlightMoved",
                                k_items,
                                0,
                                24,
                                {up},
                                {"? Pick ›", "  alpha", "  beta", "❯ gamma", k_select_hint}},
                    DrawingCase{"NothingHighlighted",
                                k_items,
                                none,
                                24,
                                {enter, esc, "q"},
                                {"? Pick ›", "  alpha", "  beta", "  gamma", k_select_hint}},
                    DrawingCase{"FirstDownHighlightsTheFirst",
                                k_items,
                                none,
                                24,
                                {down},
                                {"? Pick ›", "❯ alpha", "  beta", "  gamma", k_select_hint}},
                    DrawingCase{
                        "LongListHighlightsTheTypedNumber",
                        numbered_items(12),
                        0,
                        24,
                        {"1", "1"},
                        {"? Pick ›", "  item 1", "  item 2", "  item 3", "  item 4", "  item 5",
                         "  item 6", "  item 7", "  item 8", "  item 9", "  item 10", "❯ item 11",
                         "  item 12", "↑/↓ move, Enter choose, 1-12 highlight"}},
                    // A list longer than the terminal scrolls with the highlight.
                    DrawingCase{"PagesWithinTheScreen",
                                numbered_items(30),
                                0,
                                8,
                                {up},
                                {"? Pick ›", "  item 26", "  item 27", "  item 28", "  item 29",
                                 "❯ item 30", "↑/↓ move, Enter choose, 1-30 highlight"}}),
    case_name);

// A row for the prompt that takes several items. The chosen indexes are compared as an ordered
// list, so the expected order matters and not only the set.
struct MultiCase {
    const char* name;
    KeyTable keys;
    std::vector<size_t> chosen;
    // The line left after confirming. With nothing marked it is just "✔ Pick", without the
    // separator that otherwise comes before the names.
    std::string last_line;
};

class MultiSelectInProcess : public testing::TestWithParam<MultiCase> {};

// Confirming with nothing marked is a successful answer with an empty list, not an error, so each
// row expects ok.
TEST_P(MultiSelectInProcess, ConfirmsMarkedInListOrder) {
    const MultiCase& c = GetParam();
    FakeConsole console(c.keys);
    Result<std::vector<size_t>> chosen = prompt_multi_select(console, console, "Pick", k_items);
    ASSERT_TRUE(chosen.ok()) << chosen.error();
    EXPECT_EQ(*chosen, c.chosen);
    EXPECT_EQ(console.screen(), Lines{c.last_line});
    EXPECT_TRUE(console.cursor_visible());
}

// The highlight starts on the first item, so a Space typed first marks index 0.
// MarkedBackwardsComeInListOrder goes up from there and marks 2, 1 and 0, yet the result is 0, 1,
// 2. The a key marks all items unless all are marked already, in which case it clears them: after
// down and Space only beta is marked, so a adds the other two, while "aA" ends with none. Upper
// case works like lower case.
INSTANTIATE_TEST_SUITE_P(
    Prompt, MultiSelectInProcess,
    testing::Values(
        MultiCase{"NothingMarked", {enter}, {}, "✔ Pick"},
        MultiCase{
            "MarkFirstAndLast", {" ", down, down, " ", enter}, {0, 2}, "✔ Pick · alpha, gamma"},
        MultiCase{"MarkedBackwardsComeInListOrder",
                  {up, " ", up, " ", up, " ", enter},
                  {0, 1, 2},
                  "✔ Pick · alpha, beta, gamma"},
        MultiCase{"SpaceUnmarks", {"  ", enter}, {}, "✔ Pick"},
        MultiCase{"AMarksAll", {"a", enter}, {0, 1, 2}, "✔ Pick · alpha, beta, gamma"},
        MultiCase{"AAgainClearsAll", {"aA", enter}, {}, "✔ Pick"},
        MultiCase{"AMarksTheRest", {down, " a", enter}, {0, 1, 2}, "✔ Pick · alpha, beta, gamma"},
        MultiCase{"EscAndQIgnored", {esc, "q", down, " ", esc, enter}, {1}, "✔ Pick · beta"}),
    case_name);

// The keys stop before Enter, so the prompt fails and the list stays visible with its boxes. The
// highlight and the mark are separate: beta has both here, and the other items have neither.
TEST(Prompt, MultiSelectDrawsBoxes) {
    FakeConsole console({down, " "});
    Result<std::vector<size_t>> chosen = prompt_multi_select(console, console, "Pick", k_items);
    ASSERT_FALSE(chosen.ok());
    EXPECT_EQ(console.screen(),
              (Lines{"? Pick ›", "  [ ] alpha", "❯ [x] beta", "  [ ] gamma", k_multi_hint}));
}

// Refuses answers that do not start with "/", as start-up's question does.
std::optional<std::string> absolute_only(const std::string& answer) {
    // An empty result accepts the answer and a text is the refusal to show. front() needs at least
    // one character; each test that uses this validator types some text before it presses Enter.
    if (answer.front() == '/') {
        return std::nullopt;
    }
    return std::string("Please enter a valid absolute path.");
}

// A row for a prompt that takes a line of text. The answer and the screen are checked separately,
// since they can differ, as with spaces at the end.
struct TextCase {
    const char* name;
    PromptTheme theme;
    // Picks absolute_only as the validator. When false, an empty InputValidator is passed and the
    // text is not checked.
    bool validated;
    KeyTable keys;
    std::string answer;
    Lines screen;
};

class TextInProcess : public testing::TestWithParam<TextCase> {};

TEST_P(TextInProcess, TakesTheLineAsTyped) {
    const TextCase& c = GetParam();
    FakeConsole console(c.keys);
    // The function and the empty InputValidator are brought to one type by the conditional, so a
    // single call serves both sorts of row.
    Result<std::string> answer = prompt_text(console, console, "Repository name", c.theme,
                                             c.validated ? absolute_only : InputValidator());
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(console.screen(), c.screen);
}

// Enter on an empty line is ignored, so two of them before "repo" change nothing. SpacesKept
// returns the spaces on both sides, though the expected screen line shows none at its end.
// Backspace works on code points, not bytes: é is two bytes, 日 three and 😀 four, and one press
// removes each whole. An e followed by a combining accent is two code points, so one press takes
// the accent and leaves the e. After a refusal the line starts empty: "relative" is not part of
// the final "/srv".
INSTANTIATE_TEST_SUITE_P(Prompt, TextInProcess,
                         testing::Values(TextCase{"EmptyRefusedThenAccepted",
                                                  PromptTheme::Plain,
                                                  false,
                                                  {enter, enter, "repo", enter},
                                                  "repo",
                                                  {"Repository name: repo"}},
                                         TextCase{"SpacesKept",
                                                  PromptTheme::Plain,
                                                  false,
                                                  {"  my repo  ", enter},
                                                  "  my repo  ",
                                                  {"Repository name:   my repo"}},
                                         TextCase{"BackspaceRemovesWholeCharacters",
                                                  PromptTheme::Plain,
                                                  false,
                                                  {"d\xC3\xA9", backspace, "日", backspace, "😀",
                                                   backspace, "e", enter},
                                                  "de",
                                                  {"Repository name: de"}},
                                         TextCase{"BackspaceRemovesACombiningMarkAlone",
                                                  PromptTheme::Plain,
                                                  false,
                                                  {"e\xCC\x81", backspace, enter},
                                                  "e",
                                                  {"Repository name: e"}},
                                         TextCase{"BackspaceOnEmptyDoesNothing",
                                                  PromptTheme::Plain,
                                                  false,
                                                  {backspace, "x", enter},
                                                  "x",
                                                  {"Repository name: x"}},
                                         TextCase{"KeysThatAreNotTextIgnored",
                                                  PromptTheme::Plain,
                                                  false,
                                                  {esc, "a", up, down, other, "b", enter},
                                                  "ab",
                                                  {"Repository name: ab"}},
                                         TextCase{"ColouredAnswerStands",
                                                  PromptTheme::Coloured,
                                                  false,
                                                  {"日本", enter},
                                                  "日本",
                                                  {"✔ Repository name · 日本"}},
                                         TextCase{"RefusedAnswerIsTypedAgain",
                                                  PromptTheme::Coloured,
                                                  true,
                                                  {"relative", enter, "/srv", enter},
                                                  "/srv",
                                                  {"✔ Repository name · /srv"}}),
                         case_name);

// A row for leaving by Esc. There is no expected answer or screen, because the outcome is the same
// for each row.
struct GoBackCase {
    const char* name;
    // Picks prompt_hidden instead of prompt_text. The validated flag has no effect then, as the
    // hidden prompt is given no validator.
    bool hidden;
    bool validated;
    KeyTable keys;
};

class TextGoesBack : public testing::TestWithParam<GoBackCase> {};

// Where Esc goes back it leaves the prompt at once, with no answer, its
// drawing erased (a refusal below it too) and no key read past it.
TEST_P(TextGoesBack, OnEscLeavingNothingOnScreen) {
    const GoBackCase& c = GetParam();
    KeyTable keys = c.keys;
    // Keys meant for the next prompt, which must still be unread once Esc has been handled.
    keys.push_back("zz");
    FakeConsole console(keys);
    Result<std::string> answer =
        c.hidden ? prompt_hidden(console, console, "Enter encryption password", EscKey::GoesBack)
                 : prompt_text(console, console, "Repository name", PromptTheme::Coloured,
                               c.validated ? absolute_only : InputValidator(), EscKey::GoesBack);
    ASSERT_FALSE(answer.ok());
    // Going back is reported as a cancelled error with its own text. prompt_interrupted must be
    // false for it, so that a caller can tell a step back from Ctrl-C.
    EXPECT_EQ(answer.kind(), ErrorKind::cancelled);
    EXPECT_EQ(answer.error(), k_prompt_went_back);
    EXPECT_FALSE(prompt_interrupted(answer.kind()));
    EXPECT_EQ(console.screen(), Lines{});
    EXPECT_EQ(console.keys_left(), 2u);
}

// The rows differ in what is on the screen when Esc arrives: the bare question, a half-typed
// answer, or a second line with the refusal. In AfterTyping the arrow keys do nothing, so Esc is
// the key that ends the prompt.
INSTANTIATE_TEST_SUITE_P(
    Prompt, TextGoesBack,
    testing::Values(GoBackCase{"BeforeTyping", false, false, {esc}},
                    GoBackCase{"AfterTyping", false, false, {"half", up, down, esc}},
                    GoBackCase{"AfterAnEmptyEnter", false, false, {enter, esc}},
                    GoBackCase{"AfterARefusal", false, true, {"relative", enter, "/sr", esc}},
                    GoBackCase{"Hidden", true, false, {"s3cr", esc}}),
    case_name);

// Only Esc goes back: the other keys edit the answer as they always do.
TEST(Prompt, TextThatGoesBackTakesTheOtherKeysAsBefore) {
    // The arrows and the unnamed key add nothing, and the backspace removes the c, which leaves
    // "ab".
    FakeConsole console({"a", up, down, other, "bc", backspace, enter});
    Result<std::string> answer =
        prompt_text(console, console, "Repository name", PromptTheme::Plain, {}, EscKey::GoesBack);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, "ab");
    EXPECT_EQ(console.screen(), Lines{"Repository name: ab"});
}

// Where an empty answer is accepted, Enter alone answers, and the validator
// sees the empty answer too.
TEST(Prompt, TextThatAcceptsEmptyAnswersEnterAlone) {
    FakeConsole console({enter});
    Result<std::string> answer = prompt_text(console, console, "Pattern", PromptTheme::Plain, {},
                                             EscKey::GoesBack, EmptyAnswer::Accepted);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, "");
    EXPECT_EQ(console.screen(), Lines{"Pattern:"});

    // Refuses just the empty answer, so a refusal in the second half proves that the validator was
    // called with an empty text.
    const InputValidator not_empty = [](const std::string& typed) -> std::optional<std::string> {
        if (typed.empty()) {
            return std::string("Type something.");
        }
        return std::nullopt;
    };
    // The first Enter hands over "" and is refused, and the x with the second Enter passes. If the
    // prompt took the empty answer without asking the validator, the result would be "" instead of
    // "x".
    FakeConsole refusing({enter, "x", enter});
    Result<std::string> second = prompt_text(refusing, refusing, "Pattern", PromptTheme::Plain,
                                             not_empty, EscKey::Ignored, EmptyAnswer::Accepted);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(*second, "x");
}

// The refusal stands under the question, and typing goes on in the question line.
TEST(Prompt, TextShowsTheRefusalBelowTheQuestion) {
    // The input ends while the second answer is being typed, which keeps the refusal on the screen
    // for the check. The refused "relative" has already left the question line.
    FakeConsole console({"relative", enter, "/sr"});
    Result<std::string> answer =
        prompt_text(console, console, "Repository name", PromptTheme::Coloured, absolute_only);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(console.screen(),
              (Lines{"? Repository name › /sr", "✘ Please enter a valid absolute path."}));
}

// On a narrow terminal the question and the answer wrap; every row is erased.
TEST(Prompt, WrappedTextIsErasedCompletely) {
    const std::string question =
        "Enter the absolute path for your central archive folder (somewhere safe)";
    // The refused answer wraps on this terminal of 24 rows and 30 columns, so both it and the
    // refusal must be cleared from several rows before the second answer is drawn.
    FakeConsole console({"not/absolute/at/all/but/long", enter, "/a/very/long/path/to/the/archive",
                         backspace, enter},
                        24, 30);
    Result<std::string> answer =
        prompt_text(console, console, question, PromptTheme::Coloured, absolute_only);
    ASSERT_TRUE(answer.ok()) << answer.error();
    // The backspace took the final e of "archive".
    EXPECT_EQ(*answer, "/a/very/long/path/to/the/archiv");
    // The final line has 108 characters and fills three rows of 30, with 18 left for the fourth.
    // The first row seems one short because its last column holds a space. A leftover from an
    // earlier drawing would appear as an extra row or as stray text.
    EXPECT_EQ(console.screen(),
              (Lines{"✔ Enter the absolute path for", "your central archive folder (s",
                     "omewhere safe) · /a/very/long/", "path/to/the/archiv"}));
}

TEST(Prompt, HiddenInputDrawsNothingTyped) {
    // The first Enter comes on an empty line and is ignored. The backspace turns "s3cr" into
    // "s3c", and "et " completes it with its trailing space kept.
    FakeConsole console({enter, "s3cr", backspace, "et ", enter});
    Result<std::string> answer = prompt_hidden(console, console, "Enter encryption password");
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, "s3cet ");
    // The raw output is searched and not just the screen, because text that was drawn and then
    // erased would no longer be on the screen.
    EXPECT_EQ(console.output().find("s3c"), std::string::npos) << console.output();
    EXPECT_EQ(console.screen(), Lines{"Enter encryption password:"});
}

// A row for the yes/no question. The default matters for the rows that answer with Enter; y and n
// give the same answer under either default.
struct YesNoCase {
    const char* name;
    bool default_yes;
    KeyTable keys;
    bool yes;
};

class YesNoInProcess : public testing::TestWithParam<YesNoCase> {};

TEST_P(YesNoInProcess, AnswersAtOnce) {
    const YesNoCase& c = GetParam();
    KeyTable keys = c.keys;
    // No Enter follows a letter here, so the two keys also show that the prompt does not wait for
    // one or swallow some other key behind the answer.
    keys.push_back("zz");
    FakeConsole console(keys);
    Result<bool> answer = prompt_yes_no(console, console, "Encrypt this archive?", c.default_yes);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, c.yes);
    EXPECT_EQ(console.keys_left(), 2u);
    // The finished line carries the answer as a word in place of the choice in brackets.
    EXPECT_EQ(console.screen(),
              Lines{std::string("Encrypt this archive? ") + (c.yes ? "yes" : "no")});
}

// Enter is tried with both defaults. In the last row six different keys come first, Esc and a
// space among them, and none of them may count as an answer before the y does.
INSTANTIATE_TEST_SUITE_P(
    Prompt, YesNoInProcess,
    testing::Values(YesNoCase{"LowerY", false, {"y"}, true},
                    YesNoCase{"UpperN", true, {"N"}, false},
                    YesNoCase{"EnterTakesDefaultNo", false, {enter}, false},
                    YesNoCase{"EnterTakesDefaultYes", true, {enter}, true},
                    YesNoCase{
                        "OtherKeysIgnored", false, {"x", esc, "q ", up, backspace, "y"}, true}),
    case_name);

TEST(Prompt, YesNoShowsTheDefault) {
    // Without any keys the prompt fails, and the question stays as it was first drawn. The capital
    // letter marks the answer that Enter would give.
    FakeConsole no(KeyTable{});
    EXPECT_FALSE(prompt_yes_no(no, no, "Sure?", false).ok());
    EXPECT_EQ(no.screen(), Lines{"Sure? [y/N]"});
    FakeConsole yes(KeyTable{});
    EXPECT_FALSE(prompt_yes_no(yes, yes, "Sure?", true).ok());
    EXPECT_EQ(yes.screen(), Lines{"Sure? [Y/n]"});
}

// A row for two prompts in sequence that read from one table of keys. What matters is when a key
// arrives as well as which key it is, so pause and drawn stand between the keys.
struct HabitCase {
    const char* name;
    EarlyKeys early;  // what the list does with keys typed before it was drawn
    KeyTable keys;    // for the question (default no), then for the list
    bool yes;
    size_t chosen;
};

class AnswerThenList : public testing::TestWithParam<HabitCase> {};

// A list shown after a question takes only the keys meant for it: an Enter
// typed right behind a y or n went with that answer, and a menu drops what
// was typed before it could be seen.
TEST_P(AnswerThenList, TakesOnlyTheKeysMeantForIt) {
    const HabitCase& c = GetParam();
    // Both prompts must use this one console: an Enter waiting behind the answer is then still
    // there when the list starts.
    FakeConsole console(c.keys);
    Result<bool> answer = prompt_yes_no(console, console, "Sure?", false);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, c.yes);
    // The list opens with its first item highlighted, so a stray Enter that got through would
    // choose alpha, index 0.
    Result<size_t> chosen = prompt_select(console, console, "Pick", k_items, 0, c.early);
    ASSERT_TRUE(chosen.ok()) << chosen.error();
    EXPECT_EQ(*chosen, c.chosen);
    EXPECT_EQ(console.screen(), (Lines{std::string("Sure? ") + (c.yes ? "yes" : "no"),
                                       "✔ Pick · " + k_items[c.chosen]}));
    // Nothing may be left over: a key that was not meant for the list has to be consumed and
    // dropped, not left for a later prompt.
    EXPECT_EQ(console.keys_left(), 0u);
}

// Short names that keep the table below readable.
constexpr EarlyKeys kept = EarlyKeys::Kept;
constexpr EarlyKeys dropped = EarlyKeys::Dropped;

// With kept, one Enter directly behind a typed y or n is dropped. In OnlyOneEnterIsDropped the
// second Enter therefore chooses alpha. An Enter after a pause counts for the list, and so does
// one that follows an answer itself given by Enter. With dropped, whatever came before the drawing
// is lost: in MenuDropsEverythingTypedBeforeItWasDrawn the 3, the down and the Enter go, and the
// later down and Enter choose index 1.
INSTANTIATE_TEST_SUITE_P(
    Prompt, AnswerThenList,
    testing::Values(
        HabitCase{"EnterRightAfterYIsDropped", kept, {"y", enter, drawn, "2"}, true, 1},
        HabitCase{"EnterRightAfterNIsDropped", kept, {"N", enter, drawn, "3"}, false, 2},
        HabitCase{"OnlyOneEnterIsDropped", kept, {"y", enter, enter}, true, 0},
        HabitCase{"EnterAfterAPauseChooses", kept, {"y", pause, enter}, true, 0},
        HabitCase{"EnterOnceTheListIsDrawnChooses", kept, {"y", drawn, enter}, true, 0},
        HabitCase{"AnEnterAnswerOwesNothing", kept, {enter, enter}, false, 0},
        HabitCase{"AnotherKeyRightAfterTheAnswerIsKept", kept, {"y", "3"}, true, 2},
        HabitCase{"IgnoredKeysAnswerNothing", kept, {"x", esc, "y", enter, drawn, "2"}, true, 1},
        HabitCase{"MenuDropsAnEnterTypedWhileTheFlowWorked",
                  dropped,
                  {"y", pause, enter, drawn, "2"},
                  true,
                  1},
        HabitCase{"MenuDropsEverythingTypedBeforeItWasDrawn",
                  dropped,
                  {"n", "3", pause, down, enter, drawn, down, enter},
                  false,
                  1},
        HabitCase{"MenuTakesTheKeysTypedOnceDrawn", dropped, {"y", drawn, "3"}, true, 2}),
    case_name);

// Each kind of prompt, run on a console; the error text when it fails.
using PromptRun = std::optional<Error> (*)(FakeConsole&);

// The prompts return results of different types. Reducing each to its error lets a single function
// type, and so a single table, cover them all.
template <typename T>
std::optional<Error> error_of(const Result<T>& result) {
    // The kind is copied with the text because prompt_interrupted decides by kind. One branch has
    // to name the optional type, as nullopt and a plain Error have no common type.
    return result.ok() ? std::nullopt : std::optional<Error>(Error{result.error(), result.kind()});
}

struct KindCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. They use
    // k_items directly, which works because it has namespace scope.
    PromptRun run;
    std::string first_line;  // the question as drawn
};

// The first lines are those seen after "ab" has been typed, as the Ctrl-C test does. Text shows
// the letters and Hidden does not. YesNo and Select ignore them, and in MultiSelect the a marks
// items below the question without changing the question line.
const KindCase k_kinds[] = {
    {"Text", [](FakeConsole& c) { return error_of(prompt_text(c, c, "Name", PromptTheme::Plain)); },
     "Name: ab"},
    {"Hidden", [](FakeConsole& c) { return error_of(prompt_hidden(c, c, "Password")); },
     "Password:"},
    {"YesNo", [](FakeConsole& c) { return error_of(prompt_yes_no(c, c, "Sure?", true)); },
     "Sure? [Y/n]"},
    {"Select", [](FakeConsole& c) { return error_of(prompt_select(c, c, "Pick", k_items, 0)); },
     "? Pick ›"},
    {"MultiSelect",
     [](FakeConsole& c) { return error_of(prompt_multi_select(c, c, "Pick", k_items)); },
     "? Pick ›"},
};

class EveryPrompt : public testing::TestWithParam<KindCase> {};

// Ctrl-C ends the prompt, not the program: the prompt says so, leaves its
// drawing standing, shows the cursor, and reads no further key.
TEST_P(EveryPrompt, CtrlCReturnsInterrupted) {
    // The y and the Enter behind Ctrl-C are the two keys that must stay unread. Either could
    // otherwise be taken as an answer by a prompt that went on reading.
    FakeConsole console({"ab", ctrl_c, "y", enter});
    std::optional<Error> failed = GetParam().run(console);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->text, k_prompt_interrupted);
    EXPECT_TRUE(prompt_interrupted(failed->kind));
    EXPECT_EQ(console.keys_left(), 2u);
    // Only the first line is compared, since the two list prompts have their items and the hint
    // below it.
    EXPECT_EQ(console.screen().front(), GetParam().first_line);
    EXPECT_TRUE(console.cursor_visible());
    // Below the drawing: what follows starts on a line of its own.
    EXPECT_EQ(console.output().substr(console.output().size() - 2), "\r\n");
}

TEST_P(EveryPrompt, ClosedInputIsATerminalError) {
    FakeConsole console(KeyTable{});
    std::optional<Error> failed = GetParam().run(console);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->text, "Terminal error: input closed");
    // Closed input must not look like Ctrl-C, so the kind is checked as well as the text.
    EXPECT_FALSE(prompt_interrupted(failed->kind));
}

TEST_P(EveryPrompt, AFailedWriteIsATerminalError) {
    // The Enter would be enough to answer the yes/no question and both lists, so the test also
    // shows that a failed write is reported even with an answer waiting.
    FakeConsole console({enter});
    console.fail_writes();
    std::optional<Error> failed = GetParam().run(console);
    ASSERT_TRUE(failed.has_value());
    // Error 5 is EIO, and the text is the system's own wording for it.
    EXPECT_EQ(failed->text, "Terminal error: Input/output error (os error 5)");
}

// Each of the three tests above runs for each of the five kinds, which makes 15 tests. A new kind
// of prompt needs just a row in k_kinds.
INSTANTIATE_TEST_SUITE_P(Prompt, EveryPrompt, testing::ValuesIn(k_kinds), case_name);

TEST(Prompt, SelectWithoutItemsIsRefused) {
    FakeConsole console({enter});
    // Index 0 is not valid in an empty list, so this also covers a highlight that points at
    // nothing.
    Result<size_t> chosen = prompt_select(console, console, "Pick", {}, 0);
    ASSERT_FALSE(chosen.ok());
    EXPECT_EQ(chosen.error(), "Terminal error: no items to choose from");
    // The refusal comes before any drawing: not even a sequence that hides the cursor is written.
    EXPECT_EQ(console.output(), "");
}

}  // namespace
}  // namespace kivo
