#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo {
namespace {

// The Microsoft C runtime's reading of the arguments after the program name
// (the rules CommandLineToArgvW shares), written from its documentation: white
// space separates arguments outside quotes; 2n backslashes before a quote give
// n backslashes and the quote opens or closes; 2n+1 give n backslashes and a
// literal quote; other backslashes are literal; "" inside quotes is one quote.
std::vector<std::string> parse_arguments(const std::string& line) {
    std::vector<std::string> args;
    size_t i = 0;
    while (true) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        if (i == line.size()) {
            return args;
        }
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
                    arg += line[i++];
                }
            }
        }
        args.push_back(arg);
    }
}

struct QuoteCase {
    std::string arg;
    std::string quoted;  // what follows the separating space
};

void PrintTo(const QuoteCase& c, std::ostream* os) {
    *os << "'" << c.arg << "'";
}

class WindowsArgumentQuoting : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(WindowsArgumentQuoting, QuotesOnlyWhatTheParserWouldChange) {
    const QuoteCase& c = GetParam();
    EXPECT_EQ(windows_argument_list({c.arg}), " " + c.quoted);
    EXPECT_EQ(parse_arguments(c.quoted), std::vector<std::string>{c.arg});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsArgumentQuoting,
    ::testing::Values(
        // Bare: nothing the parser treats specially, backslashes included.
        QuoteCase{"ls-files", "ls-files"}, QuoteCase{"C:\\repo\\", "C:\\repo\\"},
        QuoteCase{"a\\\\b", "a\\\\b"}, QuoteCase{"\xC3\xBC\xE6\xBC\xA2", "\xC3\xBC\xE6\xBC\xA2"},
        // White space of any kind, and the empty argument, need quotes.
        QuoteCase{"", "\"\""}, QuoteCase{"a b", "\"a b\""}, QuoteCase{"a\tb", "\"a\tb\""},
        QuoteCase{"a\nb", "\"a\nb\""}, QuoteCase{"a\vb", "\"a\vb\""}, QuoteCase{" ", "\" \""},
        // A quote is escaped, and so is each backslash before it.
        QuoteCase{"\"", "\"\\\"\""}, QuoteCase{"a\"b", "\"a\\\"b\""},
        QuoteCase{"a\\\"b", "\"a\\\\\\\"b\""}, QuoteCase{"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        // Trailing backslashes double once the argument is quoted (they precede
        // the closing quote); inner ones not followed by a quote stay single.
        QuoteCase{"C:\\my repo\\", "\"C:\\my repo\\\\\""},
        QuoteCase{"C:\\my repo\\\\", "\"C:\\my repo\\\\\\\\\""},
        QuoteCase{"a b\\c", "\"a b\\c\""}));

TEST(WindowsArgumentList, EveryArgumentComesBackInOrder) {
    const std::vector<std::string> args = {"-C",      "C:\\my repo\\", "",   "--",      "\"x\"",
                                           "a\\\\\"", "tab\there",     "\\", "ls-files"};
    const std::string line = windows_argument_list(args);
    EXPECT_EQ(parse_arguments(line), args) << line;
}

TEST(WindowsArgumentList, NoArgumentsIsNothing) {
    EXPECT_EQ(windows_argument_list({}), "");
}

}  // namespace
}  // namespace kivo
