// The terminal prompts as a person meets them: prompt_driver runs one prompt on
// a pseudo-terminal, the test types keys and reads the screen and the answer.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <memory>
#include <string>
#include <vector>

#include "support/pty_session.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "terminal/named_cases.h"

namespace kivo::test {
namespace {

using test::PrintTo;

using Lines = std::vector<std::string>;

// The program under test, found under a directory that the build passes in as KIVO_TOOLS_DIR.
// DriverRun starts it on a pseudo-terminal, while the last test starts it with plain piped input.
const std::string k_driver = std::string(KIVO_TOOLS_DIR) + "/prompt_driver";

// One prompt_driver run on a pseudo-terminal; the answer goes to a file so that
// the screen holds only what the prompt drew.
class DriverRun {
  public:
    // The arguments are joined as wrapper, driver, --out with the answer file, then the prompt's
    // own words. The options arrive by value, so replacing their working directory and HOME with
    // the temporary directory does not change the caller's copy, and whatever a caller put in
    // those two is overwritten.
    explicit DriverRun(const std::vector<std::string>& args, PtyOptions options = {},
                       const std::vector<std::string>& wrapper = {}) {
        // The wrappers used here have the form sh -c script sh. The last sh becomes $0, so "$@" in
        // the script starts at the driver path appended next. Without that word the shell would
        // take the driver path as $0 and try to run --out. The scripts use exec, so the driver
        // replaces the shell and receives signals itself.
        std::vector<std::string> argv = wrapper;
        argv.insert(argv.end(), {k_driver, "--out", (m_dir / "answer").string()});
        argv.insert(argv.end(), args.begin(), args.end());
        options.cwd = m_dir.path();
        options.env["HOME"] = m_dir.path().string();
        m_session = std::make_unique<PtySession>(argv, options);
    }

    PtySession& session() { return *m_session; }
    std::string answer() const { return read_text(m_dir / "answer"); }
    // The driver writes its answer file only when the prompt returned.
    bool answered() const { return std::filesystem::exists(m_dir / "answer"); }

  private:
    // Must stay above the session: members are destroyed in reverse order, so the session is gone
    // before the directory that served as its working directory and holds its answer file.
    TempDir m_dir;
    std::unique_ptr<PtySession> m_session;
};

// Joins the keys without separators, so a whole case goes out in one send. The prompt has to split
// the bytes itself: an Esc followed by "q" arrives as two adjacent bytes, and an arrow key as
// several.
std::string keys_of(const std::vector<std::string>& keys) {
    std::string bytes;
    for (const auto& key : keys)
        bytes += key;
    return bytes;
}

// Waits for the prompt, types the keys, waits for the end; the exit status.
int answer_with(DriverRun& run, const std::string& drawn_last,
                const std::vector<std::string>& keys) {
    // Pass the text that the prompt draws last, so that no key is sent before the drawing is
    // complete. This is EXPECT and not ASSERT because an ASSERT returns from the function without
    // a value, which gtest allows only in void functions. After a failed wait the keys are
    // therefore still sent.
    EXPECT_TRUE(run.session().wait_for_screen(drawn_last)) << run.session().output();
    run.session().send(keys_of(keys));
    return run.session().wait_exit();
}

// k_select_args further down is filled from this list during static initialisation. Within one
// source file that runs from top to bottom, so this definition must stay above it.
const Lines k_items{"alpha", "beta", "gamma"};

// The key hints as a person reads them under the lists.
const std::string k_select_hint = "↑/↓ move, Enter choose, 1-3 pick";
const std::string k_multi_hint = "↑/↓ move, Space tick, a all, Enter confirm";

// Works on its own copy of the arguments and puts the three items last, after the prompt kind, the
// question and any starting highlight.
std::vector<std::string> with_items(std::vector<std::string> args) {
    args.insert(args.end(), k_items.begin(), k_items.end());
    return args;
}

// The highlight goes to the driver as text, either a zero-based index or "none". The chosen index
// is zero-based too, whereas the number keys count from one: key "3" gives index 2.
struct SelectCase {
    const char* name;
    const char* highlighted;
    std::vector<std::string> keys;
    size_t chosen;
};

// Names the case in test listings.
class SelectKeys : public testing::TestWithParam<SelectCase> {};

TEST_P(SelectKeys, ChoosesAndLeavesOneLine) {
    const SelectCase& c = GetParam();
    DriverRun run(with_items({"select", "Pick", c.highlighted}));
    // "Enter choose" is part of the hint under the list, so the items are already drawn when it
    // appears.
    ASSERT_EQ(answer_with(run, "Enter choose", c.keys), 0) << run.session().output();
    EXPECT_EQ(run.answer(), "answer: " + std::to_string(c.chosen) + "\n");
    // Comparing the whole screen, not just looking for the line, proves that the list and its hint
    // were erased and one summary line took their place.
    EXPECT_EQ(run.session().screen(), Lines{"✔ Pick · " + k_items[c.chosen]});
}

// Cases without a final Enter show that the key itself ends the prompt. With three items, "0", "4"
// and "9" match nothing, so "2" in the same burst still picks index 1. With no highlight, Down
// enters the list at index 0 and Up at index 2, the same places that wrapping round would reach.
INSTANTIATE_TEST_SUITE_P(
    Prompt, SelectKeys,
    testing::Values(
        SelectCase{"EnterTakesHighlighted", "1", {keys::enter}, 1},
        SelectCase{"EnterTakesFirstBeforeAnyArrow", "0", {keys::enter}, 0},
        SelectCase{"SpaceTakesHighlighted", "0", {keys::down, keys::space}, 1},
        SelectCase{"UpWrapsToLast", "0", {keys::up, keys::enter}, 2},
        SelectCase{"DownWrapsToFirst", "2", {keys::down, keys::enter}, 0},
        SelectCase{"ApplicationModeArrows", "1", {keys::down_application, keys::enter}, 2},
        SelectCase{"ApplicationModeUp", "0", {keys::up_application, keys::enter}, 2},
        SelectCase{"EscAndQDoNothing", "1", {keys::esc, "q", "Q", keys::esc, keys::enter}, 1},
        SelectCase{"OtherKeysIgnored", "0", {"x", "\t", "\x1b[C", "\x1b[5~", keys::enter}, 0},
        SelectCase{"NumberKeyChoosesAtOnce", "0", {"3"}, 2},
        SelectCase{"NumberKeyIgnoresHighlight", "2", {keys::up, "1"}, 0},
        SelectCase{"NumbersPastTheListIgnored", "1", {"0", "4", "9", "2"}, 1},
        // Nothing highlighted: Enter, Space, Esc and q wait for an arrow key.
        SelectCase{
            "NothingHighlightedWaitsForDown",
            "none",
            {keys::enter, keys::space, keys::esc, "q", "Q", keys::enter, keys::down, keys::enter},
            0},
        SelectCase{
            "NothingHighlightedUpReachesLast", "none", {keys::enter, keys::up, keys::enter}, 2},
        SelectCase{"NothingHighlightedNumberKeyChooses", "none", {keys::enter, "3"}, 2}),
    case_name);

// Up on the first item wraps to the last, so one key shows both that the old marker is cleared and
// that the new one is drawn. The waits come before each comparison because the redraw happens in
// another process.
TEST(Prompt, SelectDrawsHighlightAndKeyHint) {
    DriverRun run(with_items({"select", "Pick", "0"}));
    ASSERT_TRUE(run.session().wait_for_screen(k_select_hint));
    EXPECT_EQ(run.session().screen(),
              (Lines{"? Pick ›", "❯ alpha", "  beta", "  gamma", k_select_hint}));
    run.session().send(keys::up);
    ASSERT_TRUE(run.session().wait_for_screen("❯ gamma"));
    EXPECT_EQ(run.session().screen(),
              (Lines{"? Pick ›", "  alpha", "  beta", "❯ gamma", k_select_hint}));
    run.session().send(keys::enter);
    EXPECT_EQ(run.session().wait_exit(), 0);
    EXPECT_EQ(run.session().screen(), Lines{"✔ Pick · gamma"});
}

// The arguments here are complete, unlike in SelectCase, because the hint depends on the kind of
// prompt and on the number of items.
struct HintCase {
    const char* name;
    std::vector<std::string> args;
    std::string hint;
};

// Names the case in test listings.
class KeyHint : public testing::TestWithParam<HintCase> {};

TEST_P(KeyHint, StandsUnderTheList) {
    const HintCase& c = GetParam();
    DriverRun run(c.args);
    ASSERT_TRUE(run.session().wait_for_screen(c.hint)) << run.session().output();
    // Finding the hint somewhere on the screen is not enough; it has to be the last line, below
    // all the items.
    EXPECT_EQ(run.session().screen().back(), c.hint);
    // Down comes first because Enter alone does not end a list with nothing highlighted. The pair
    // ends the other kinds as well: with a single item Down comes back to it, and the multiple
    // choice accepts an empty selection.
    run.session().send(std::string(keys::down) + keys::enter);
    EXPECT_EQ(run.session().wait_exit(), 0);
}

// The names count from one while the answers count from zero, so "item 12" is answered as 11.
std::vector<std::string> twelve_items(std::vector<std::string> args) {
    for (int i = 1; i <= 12; ++i)
        args.push_back("item " + std::to_string(i));
    return args;
}

// Ten items still get one key each, with 0 standing for the tenth, and the hint says "pick". With
// twelve that no longer works, and the hint changes to "highlight".
std::vector<std::string> ten_items(std::vector<std::string> args) {
    for (int i = 1; i <= 10; ++i)
        args.push_back("item " + std::to_string(i));
    return args;
}

INSTANTIATE_TEST_SUITE_P(
    Prompt, KeyHint,
    testing::Values(
        HintCase{"Select", with_items({"select", "Pick", "0"}), k_select_hint},
        HintCase{"NothingHighlighted", with_items({"select", "Pick", "none"}), k_select_hint},
        HintCase{"OneItem", {"select", "Pick", "0", "only"}, "↑/↓ move, Enter choose, 1 pick"},
        HintCase{"TenItems", ten_items({"select", "Pick", "0"}),
                 "↑/↓ move, Enter choose, 1-9, 0 pick"},
        HintCase{"MoreThanNineItems", twelve_items({"select", "Pick", "0"}),
                 "↑/↓ move, Enter choose, 1-12 highlight"},
        HintCase{"MultiSelect", with_items({"multi", "Pick"}), k_multi_hint}),
    case_name);

// The chosen index is zero-based, one less than the number typed: "1" then "2" makes 12, which is
// index 11.
struct LongListCase {
    const char* name;
    std::vector<std::string> keys;
    size_t chosen;
};

// Names the case in test listings.
// In a list of more than nine, digits only move the highlight: they add up
// to an item number, and one that would pass the end starts a new number.
class LongListNumbers : public testing::TestWithParam<LongListCase> {};

TEST_P(LongListNumbers, HighlightTheItemOfThatNumber) {
    const LongListCase& c = GetParam();
    DriverRun run(twelve_items({"select", "Pick", "0"}));
    ASSERT_EQ(answer_with(run, "1-12 highlight", c.keys), 0) << run.session().output();
    EXPECT_EQ(run.answer(), "answer: " + std::to_string(c.chosen) + "\n");
    // The summary names the item by its one-based number, hence the added one: index 11 shows as
    // "item 12".
    EXPECT_EQ(run.session().screen(), Lines{"✔ Pick · item " + std::to_string(c.chosen + 1)});
}

// "4" then "5" would make 45, past 12, so the 5 starts afresh and gives index 4. "1" then "0"
// makes 10, index 9. The "x" between "1" and "2" closes the first number, so the result is item 2,
// index 1, and not item 12. "0" on its own is no item, so the starting highlight at index 0 stays.
INSTANTIATE_TEST_SUITE_P(
    Prompt, LongListNumbers,
    testing::Values(LongListCase{"TwoDigits", {"1", "2", keys::enter}, 11},
                    LongListCase{"OneDigitWaitsForEnter", {"7", keys::enter}, 6},
                    LongListCase{"PastTheEndStartsAgain", {"4", "5", keys::enter}, 4},
                    LongListCase{"TenAfterOne", {"1", "0", keys::enter}, 9},
                    LongListCase{"ZeroAloneMovesNothing", {"0", keys::enter}, 0},
                    LongListCase{"OtherKeyEndsTheNumber", {"1", "x", "2", keys::enter}, 1},
                    LongListCase{"ArrowsGoOnFromThere", {"9", keys::down, keys::enter}, 9},
                    LongListCase{"QDoesNothing", {"3", "q", keys::esc, keys::enter}, 2}),
    case_name);

// A list longer than the terminal scrolls with the highlight and never draws
// beyond the screen, so erasing it leaves nothing behind.
TEST(Prompt, LongListPagesWithinScreen) {
    std::vector<std::string> args{"select", "Pick", "0"};
    for (int i = 1; i <= 30; ++i)
        args.push_back("item " + std::to_string(i));
    PtyOptions options;
    // On eight rows the expected screen has seven lines: the question, five items and the hint.
    // The list therefore shows a window of five of its thirty items.
    options.rows = 8;
    DriverRun run(args, options);
    const std::string hint = "↑/↓ move, Enter choose, 1-30 highlight";
    ASSERT_TRUE(run.session().wait_for_screen(hint));
    EXPECT_EQ(run.session().screen(), (Lines{"? Pick ›", "❯ item 1", "  item 2", "  item 3",
                                             "  item 4", "  item 5", hint}));
    // Up wraps from item 1 to item 30, which moves the window in one jump to its other end: the
    // last five of thirty are items 26 to 30. The question and the hint stay where they were.
    run.session().send(keys::up);
    ASSERT_TRUE(run.session().wait_for_screen("❯ item 30"));
    EXPECT_EQ(run.session().screen(), (Lines{"? Pick ›", "  item 26", "  item 27", "  item 28",
                                             "  item 29", "❯ item 30", hint}));
    run.session().send(keys::enter);
    ASSERT_EQ(run.session().wait_exit(), 0);
    EXPECT_EQ(run.answer(), "answer: 29\n");
    EXPECT_EQ(run.session().screen(), Lines{"✔ Pick · item 30"});
}

// With nothing marked the chosen text is empty, so the expected answer is "answer: " with its
// space kept, and the last line is the question alone without the dot.
struct MultiCase {
    const char* name;
    std::vector<std::string> keys;
    std::string chosen;  // indexes as the driver prints them
    std::string last_line;
};

// Names the case in test listings.
class MultiSelectKeys : public testing::TestWithParam<MultiCase> {};

TEST_P(MultiSelectKeys, ConfirmsMarkedInListOrder) {
    const MultiCase& c = GetParam();
    DriverRun run(with_items({"multi", "Pick"}));
    ASSERT_EQ(answer_with(run, k_multi_hint, c.keys), 0) << run.session().output();
    EXPECT_EQ(run.answer(), "answer: " + c.chosen + "\n");
    EXPECT_EQ(run.session().screen(), Lines{c.last_line});
}

// Marks are reported in list order, not in the order they were made: going up from alpha marks
// gamma, beta, alpha, yet the answer is "0 1 2". The "a" key clears the marks only when all items
// are marked. With beta alone marked it fills in the other two, and pressed twice, in either case,
// it leaves none.
INSTANTIATE_TEST_SUITE_P(
    Prompt, MultiSelectKeys,
    testing::Values(
        MultiCase{"NothingMarked", {keys::enter}, "", "✔ Pick"},
        MultiCase{"MarkFirstAndLast",
                  {keys::space, keys::down, keys::down, keys::space, keys::enter},
                  "0 2",
                  "✔ Pick · alpha, gamma"},
        MultiCase{
            "MarkedBackwardsComeInListOrder",
            {keys::up, keys::space, keys::up, keys::space, keys::up, keys::space, keys::enter},
            "0 1 2",
            "✔ Pick · alpha, beta, gamma"},
        MultiCase{"SpaceUnmarks", {keys::space, keys::space, keys::enter}, "", "✔ Pick"},
        MultiCase{"DownWrapsToFirst",
                  {keys::down, keys::down, keys::down, keys::space, keys::enter},
                  "0",
                  "✔ Pick · alpha"},
        MultiCase{"AMarksAll", {"a", keys::enter}, "0 1 2", "✔ Pick · alpha, beta, gamma"},
        MultiCase{"AAgainClearsAll", {"a", "A", keys::enter}, "", "✔ Pick"},
        MultiCase{"AMarksTheRestWhenSomeAreMarked",
                  {keys::down, keys::space, "a", keys::enter},
                  "0 1 2",
                  "✔ Pick · alpha, beta, gamma"},
        MultiCase{"AThenSpaceUnmarksOne",
                  {"a", keys::down, keys::space, keys::enter},
                  "0 2",
                  "✔ Pick · alpha, gamma"},
        MultiCase{"EscAndQIgnored",
                  {keys::esc, "q", keys::down, keys::space, keys::esc, keys::enter},
                  "1",
                  "✔ Pick · beta"}),
    case_name);

TEST(Prompt, MultiSelectDrawsBoxes) {
    DriverRun run(with_items({"multi", "Pick"}));
    ASSERT_TRUE(run.session().wait_for_screen(k_multi_hint));
    EXPECT_EQ(run.session().screen(),
              (Lines{"? Pick ›", "❯ [ ] alpha", "  [ ] beta", "  [ ] gamma", k_multi_hint}));
    run.session().send(std::string(keys::down) + keys::space);
    // This text needs both keys to have taken effect, Down for the marker and Space for the tick,
    // so the comparison cannot run on the state between them.
    ASSERT_TRUE(run.session().wait_for_screen("❯ [x] beta"));
    EXPECT_EQ(run.session().screen(),
              (Lines{"? Pick ›", "  [ ] alpha", "❯ [x] beta", "  [ ] gamma", k_multi_hint}));
    run.session().send(keys::enter);
    EXPECT_EQ(run.session().wait_exit(), 0);
}

// The answer is compared byte for byte, so leading and trailing spaces count, and so does a
// combining mark.
struct TextCase {
    const char* name;
    std::vector<std::string> keys;
    std::string answer;
};

// Names the case in test listings.
class TextKeys : public testing::TestWithParam<TextCase> {};

TEST_P(TextKeys, TakesTheLineAsTyped) {
    const TextCase& c = GetParam();
    DriverRun run({"text", "Repository name", "plain"});
    ASSERT_EQ(answer_with(run, "Repository name:", c.keys), 0) << run.session().output();
    EXPECT_EQ(run.answer(), "answer: " + c.answer + "\n");
    std::string shown = "Repository name: " + c.answer;
    // Blanks at the end of a line cannot be told from empty cells on a screen, so they are dropped
    // from the expectation; the answer file has already shown that they were kept. The colon after
    // the question stops the search, so a non-space character is always found.
    shown.erase(shown.find_last_not_of(' ') + 1);
    // A single line is expected even where Enter was refused on an empty input, so a refusal must
    // leave no extra line behind.
    EXPECT_EQ(run.session().screen(), Lines{shown});
}

// In the whole-character case "d\xC3\xA9" is three bytes but two characters. The first backspace
// takes both bytes of the accented letter, the second takes the "d", and the third finds nothing
// to remove. In the Esc case the "a" comes straight after the Esc byte and must still be typed.
INSTANTIATE_TEST_SUITE_P(
    Prompt, TextKeys,
    testing::Values(TextCase{"EmptyRefusedThenAccepted",
                             {keys::enter, keys::enter, "repo", keys::enter},
                             "repo"},
                    TextCase{"SpacesKept",
                             {"  my", keys::space, "repo ", keys::space, keys::enter},
                             "  my repo  "},
                    TextCase{"BackspaceEdits", {"abc", keys::backspace, "d", keys::enter}, "abd"},
                    TextCase{"BackspaceRemovesWholeCharacter",
                             {"d\xC3\xA9", keys::backspace, keys::backspace, keys::backspace,
                              "e\xCC\x81", keys::enter},
                             "e\xCC\x81"},
                    TextCase{"BackspaceOnEmptyThenEnterStillRefused",
                             {keys::backspace, keys::enter, "x", keys::enter},
                             "x"},
                    TextCase{"UnicodeKept", {"日本 ", "😀", keys::enter}, "日本 😀"},
                    TextCase{"EscAndArrowsNotTyped",
                             {keys::esc, "a", keys::up, keys::down, "b", keys::enter},
                             "ab"}),
    case_name);

// The second argument is the question, which the test uses to find the prompt on the screen. The
// answer is the whole line from the driver, and its prefix tells which outcome the case expects.
struct GoBackCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> keys;
    std::string answer;  // as the driver reports it
};

// Names the case in test listings.
class EscGoesBack : public testing::TestWithParam<GoBackCase> {};

// Where Esc goes back, a lone Esc leaves the prompt and its drawing; the keys
// whose sequences start with Esc (arrows, Delete, the other cursor keys) stay
// keys of their own.
TEST_P(EscGoesBack, OnALoneEscOnly) {
    const GoBackCase& c = GetParam();
    // One prefix decides three expectations: an "error: " line goes with exit status 1 and an
    // empty screen, an "answer: " line with status 0 and the finished prompt left in view.
    const bool went_back = c.answer.starts_with("error: ");
    DriverRun run(c.args);
    ASSERT_EQ(answer_with(run, c.args[1] + ":", c.keys), went_back ? 1 : 0)
        << run.session().output();
    EXPECT_EQ(run.answer(), c.answer + "\n");
    if (went_back) {
        EXPECT_EQ(run.session().screen(), Lines{});
    } else {
        // Skips the eight characters of "answer: ", so "answer: ab" leaves "ab" after the
        // question.
        EXPECT_EQ(run.session().screen(), Lines{c.args[1] + ": " + c.answer.substr(8)});
    }
}

const std::vector<std::string> k_going_back_text{"text", "Repository name", "plain",
                                                 "--esc-goes-back"};

// In the going-back cases Esc is the last key, with no byte after it to make a sequence. In the
// last case each sequence begins with the same Esc byte, yet must be taken whole and add nothing:
// of all the bytes sent only "a" and "b" reach the answer.
INSTANTIATE_TEST_SUITE_P(
    Prompt, EscGoesBack,
    testing::Values(
        GoBackCase{"LoneEsc", k_going_back_text, {"half", keys::esc}, "error: Went back"},
        GoBackCase{"LoneEscBeforeTyping", k_going_back_text, {keys::esc}, "error: Went back"},
        GoBackCase{"LoneEscInHiddenInput",
                   {"hidden", "Enter encryption password", "--esc-goes-back"},
                   {"s3cr", keys::esc},
                   "error: Went back"},
        GoBackCase{"SequencesAreNotEsc",
                   k_going_back_text,
                   {keys::up, "a", keys::down_application, "\x1b[C", "\x1b[3~", "\x1bOP", "b",
                    keys::enter},
                   "answer: ab"}),
    case_name);

// The first Enter is refused because nothing was typed. Then "s3cr" loses its last letter and
// gains "et ", which gives "s3cet " with the trailing space kept.
TEST(Prompt, HiddenInputShowsNothingTyped) {
    DriverRun run({"hidden", "Enter encryption password"});
    ASSERT_EQ(answer_with(run, "Enter encryption password:",
                          {keys::enter, "s3cr", keys::backspace, "et ", keys::enter}),
              0);
    EXPECT_EQ(run.answer(), "answer: s3cet \n");
    // Searches all that was written to the terminal and not just the final screen, so a character
    // that was shown and then erased would fail too. "s3c" begins both the text first typed and
    // the edited one.
    EXPECT_EQ(run.session().output().find("s3c"), std::string::npos) << run.session().output();
    EXPECT_EQ(run.session().screen(), Lines{"Enter encryption password:"});
}

// The default answer is passed to the driver as "yes" or "no" and matters only for Enter; a typed
// letter overrides it, so the letter cases use the opposite default.
struct YesNoCase {
    const char* name;
    const char* default_answer;
    std::vector<std::string> keys;
    bool yes;
};

// Names the case in test listings.
class YesNoKeys : public testing::TestWithParam<YesNoCase> {};

TEST_P(YesNoKeys, AnswersAtOnce) {
    const YesNoCase& c = GetParam();
    // The capital letter in the brackets marks the answer that Enter gives.
    std::string shown = std::string("Encrypt this archive?") +
                        (std::string(c.default_answer) == "yes" ? " [Y/n] " : " [y/N] ");
    DriverRun run({"yesno", "Encrypt this archive?", c.default_answer});
    ASSERT_TRUE(run.session().wait_for(shown));
    // Keys after the answer stay unread: the question ends on the first y or n.
    run.session().send(keys_of(c.keys) + "zz");
    ASSERT_EQ(run.session().wait_exit(), 0);
    EXPECT_EQ(run.answer(), std::string("answer: ") + (c.yes ? "yes" : "no") + "\n");
    // The bracketed choices are gone at the end: the word for the answer replaces them on the same
    // line, also when Enter took the default.
    EXPECT_EQ(run.session().screen(),
              Lines{std::string("Encrypt this archive? ") + (c.yes ? "yes" : "no")});
}

INSTANTIATE_TEST_SUITE_P(
    Prompt, YesNoKeys,
    testing::Values(YesNoCase{"LowerY", "no", {"y"}, true}, YesNoCase{"UpperY", "no", {"Y"}, true},
                    YesNoCase{"LowerN", "yes", {"n"}, false},
                    YesNoCase{"UpperN", "yes", {"N"}, false},
                    YesNoCase{"EnterTakesDefaultNo", "no", {keys::enter}, false},
                    YesNoCase{"EnterTakesDefaultYes", "yes", {keys::enter}, true},
                    YesNoCase{"OtherKeysIgnored",
                              "no",
                              {"x", keys::esc, "q", keys::space, keys::up, keys::backspace, "y"},
                              true}),
    case_name);

// Long enough to wrap on the terminal of 30 columns, yet short enough to fit on one row of 120
// together with its answer.
const char k_question[] =
    "Enter the absolute path for your central archive folder (somewhere safe)";

TEST(Prompt, ColouredTextRepeatsQuestionBelowMessage) {
    PtyOptions options;
    options.columns = 120;
    DriverRun run({"text", k_question, "coloured", "--absolute"}, options);
    ASSERT_TRUE(run.session().wait_for_screen("somewhere safe"));
    // Two refusals in a row: an empty line, then a path that is not absolute. The screen expected
    // next has nothing after the "›", so refused text is thrown away and typing starts again from
    // empty.
    run.session().send(std::string(keys::enter) + "relative" + keys::enter);
    ASSERT_TRUE(run.session().wait_for_screen("Please enter a valid absolute path."));
    EXPECT_EQ(run.session().screen(), (Lines{std::string("? ") + k_question + " ›",
                                             "✘ Please enter a valid absolute path."}));
    // Typing goes to the question line, above the message.
    run.session().send("/srv");
    ASSERT_TRUE(run.session().wait_for_screen("› /srv"));
    EXPECT_EQ(run.session().screen(), (Lines{std::string("? ") + k_question + " › /srv",
                                             "✘ Please enter a valid absolute path."}));
    // The space before Enter is part of the answer, as the file shows, although the screen line
    // ends at "/srv/kivo".
    run.session().send(std::string("/kivo ") + keys::enter);
    ASSERT_EQ(run.session().wait_exit(), 0);
    EXPECT_EQ(run.answer(), "answer: /srv/kivo \n");
    EXPECT_EQ(run.session().screen(), Lines{std::string("✔ ") + k_question + " · /srv/kivo"});
}

// On a narrow terminal the question and the answer wrap; redrawing must erase
// every row it used, including the message below.
TEST(Prompt, WrappedQuestionIsErasedCompletely) {
    PtyOptions options;
    options.columns = 30;
    DriverRun run({"text", k_question, "coloured", "--absolute"}, options);
    ASSERT_TRUE(run.session().wait_for_screen("safe"));
    run.session().send(std::string("not/absolute/at/all/but/long") + keys::enter);
    // The message wraps too. Its first row holds 30 columns and ends in "absolut", so waiting for
    // the full sentence would never match a single screen line.
    ASSERT_TRUE(run.session().wait_for_screen("✘ Please enter a valid absolut"));
    // Rows break at column 30, not between words, which is why "(somewhere" is split after its
    // "s". The refused path is gone, and the question and message together fill five rows.
    EXPECT_EQ(run.session().screen(),
              (Lines{"? Enter the absolute path for", "your central archive folder (s",
                     "omewhere safe) ›", "✘ Please enter a valid absolut", "e path."}));
    run.session().send(std::string("/a/very/long/path/to/the/archive") + keys::backspace +
                       keys::enter);
    ASSERT_EQ(run.session().wait_exit(), 0);
    EXPECT_EQ(run.answer(), "answer: /a/very/long/path/to/the/archiv\n");
    // Four rows remain of the five. The third is exactly full: 14 columns of question, 3 for the
    // dot and its spaces, and 13 of the path, with the rest on the fourth. A miscounted row would
    // leave part of the message below or eat into the question.
    const Lines expected{"✔ Enter the absolute path for", "your central archive folder (s",
                         "omewhere safe) · /a/very/long/", "path/to/the/archiv"};
    EXPECT_EQ(run.session().screen(), expected);
}

// True only when all three flags are off: typed keys are not echoed, are delivered without waiting
// for a full line, and Ctrl-C arrives as a byte instead of raising a signal.
bool raw(const termios& mode) {
    return (mode.c_lflag & (ECHO | ICANON | ISIG)) == 0;
}

// Compares against the full mask because a test for non-zero would pass with just one flag back.
// ICRNL and IXON are input flags, so they are checked separately: Enter reads as a newline again
// and flow control is on.
bool restored(const termios& mode) {
    return (mode.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) == (ECHO | ICANON | ISIG | IEXTEN) &&
           (mode.c_iflag & (ICRNL | IXON)) == (ICRNL | IXON);
}

// The cursor hidden by a list is shown again: the last cursor mode sent is "show".
bool cursor_shown(const std::string& output) {
    // The five characters searched for are shared by "show" and "hide"; the sixth, "h" or "l",
    // decides. Output without either sequence counts as shown, which covers the text prompt if it
    // never touches the cursor.
    size_t last = output.rfind("\x1b[?25");
    return last == std::string::npos || output.compare(last, 6, "\x1b[?25h") == 0;
}

// A signal number of zero means that the keys are typed; otherwise the signal is sent and the keys
// are not used.
struct EndingCase {
    const char* name;
    std::vector<std::string> args;
    std::string keys;  // typed, when not ended by a signal
    int signal_number;
    int exit_status;
};

// Names the case in test listings.
class TerminalRestored : public testing::TestWithParam<EndingCase> {};

TEST_P(TerminalRestored, HoweverTheProgramEnds) {
    const EndingCase& c = GetParam();
    // No core file from SIGQUIT.
    DriverRun run(c.args, {}, {"sh", "-c", "ulimit -c 0; exec \"$@\"", "sh"});
    // "gamma" is the last item of the list and also the last word of the text question, so one
    // wait serves both kinds of prompt.
    ASSERT_TRUE(run.session().wait_for_screen("gamma"));
    // Makes the later check meaningful: if the prompt had never changed the settings, finding them
    // restored would prove nothing.
    ASSERT_TRUE(raw(run.session().settings()));
    if (c.signal_number != 0) {
        run.session().signal(c.signal_number);
    } else {
        run.session().send(c.keys);
    }
    EXPECT_EQ(run.session().wait_exit(), c.exit_status);
    EXPECT_TRUE(restored(run.session().settings()));
    EXPECT_TRUE(cursor_shown(run.session().output()));
}

const std::vector<std::string> k_select_args = with_items({"select", "Pick", "0"});
// The question is worded to contain "gamma" for the shared wait. Typing "stop" makes the driver
// exit with status 3 while the prompt is still active, so restoring the terminal cannot depend on
// the prompt returning.
const std::vector<std::string> k_text_args{"text", "alpha beta gamma", "plain", "--exit-on",
                                           "stop"};

// Ending by a signal is expected as 128 plus its number. SIGINT is 2, so it gives 130, the same
// status as Ctrl-C typed as a key.
INSTANTIATE_TEST_SUITE_P(
    Prompt, TerminalRestored,
    testing::Values(EndingCase{"Answered", k_select_args, keys::enter, 0, 0},
                    EndingCase{"CtrlC", k_select_args, keys::ctrl_c, 0, 130},
                    EndingCase{"Sigint", k_select_args, "", SIGINT, 128 + SIGINT},
                    EndingCase{"Sigterm", k_select_args, "", SIGTERM, 128 + SIGTERM},
                    EndingCase{"Sighup", k_select_args, "", SIGHUP, 128 + SIGHUP},
                    EndingCase{"Sigquit", k_select_args, "", SIGQUIT, 128 + SIGQUIT},
                    EndingCase{"ExitInsidePrompt", k_text_args, "stop\r", 0, 3}),
    case_name);

TEST(Prompt, CtrlCInTextInputEndsWithInterrupt) {
    DriverRun run({"text", "Repository name", "plain"});
    ASSERT_TRUE(run.session().wait_for_screen("Repository name:"));
    run.session().send(std::string("abc") + keys::ctrl_c);
    EXPECT_EQ(run.session().wait_exit(), 130);
    // Failures that a prompt returns are written to the answer file as an "error: " line. No file
    // at all means that the interrupt ended the program without the prompt returning.
    EXPECT_FALSE(run.answered());
    EXPECT_TRUE(restored(run.session().settings()));
}

// With hang-ups ignored (nohup), a closed terminal is the end of input.
TEST(Prompt, ClosedTerminalIsAnError) {
    DriverRun run(with_items({"select", "Pick", "0"}), {},
                  {"sh", "-c", "trap '' HUP; exec \"$@\"", "sh"});
    ASSERT_TRUE(run.session().wait_for_screen("gamma"));
    // An ignored signal stays ignored across exec, so the trap set in the shell still holds in the
    // driver. The driver survives the hang-up, meets the end of input and exits with 1 and a
    // written error, not with 128 + SIGHUP as in the case above.
    run.session().hang_up();
    EXPECT_EQ(run.session().wait_exit(), 1);
    EXPECT_EQ(run.answer(), "error: Terminal error: input closed\n");
}

TEST(Prompt, StandardErrorNotATerminalIsAnError) {
    DriverRun run({"yesno", "Encrypt this archive?", "no"}, {},
                  {"sh", "-c", "exec \"$@\" 2>/dev/null", "sh"});
    // Nothing is awaited on the screen first, since standard error is redirected and the prompt is
    // refused before it asks. Standard input is still the pseudo-terminal, so the error can only
    // concern the output side.
    EXPECT_EQ(run.session().wait_exit(), 1);
    EXPECT_EQ(run.answer(),
              "error: Terminal error: standard error is not an interactive terminal\n");
}

TEST(Prompt, StandardInputNotATerminalIsAnErrorForEveryKind) {
    const std::vector<std::vector<std::string>> kinds{
        {"text", "Name", "coloured"}, {"hidden", "Password"}, {"yesno", "Sure?", "yes"},
        {"select", "Pick", "0", "a"}, {"multi", "Pick", "a"},
    };
    for (const auto& args : kinds) {
        // No --out is given here, so the driver's result line comes on standard output, where
        // run_program collects it.
        std::vector<std::string> argv{k_driver};
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramOptions options;
        // This input would answer the yes/no question if it were read. The expected error shows
        // that piped input is refused and not taken as an answer.
        options.input = "y\r\n";
        ProgramResult result = run_program(argv, options);
        EXPECT_EQ(result.exit_code, 1) << args[0];
        EXPECT_EQ(result.out,
                  "error: Terminal error: standard input is not an interactive terminal\n")
            << args[0];
        // Standard error is where the prompts draw, so an empty one shows that the check comes
        // before any drawing.
        EXPECT_EQ(result.err, "") << args[0];
    }
}

}  // namespace
}  // namespace kivo::test
