/*
 * Runs byte strings, valid and broken, through the UTF-8 helpers and compares the results byte for
 * byte. The decoder's table fixes what counts as one invalid sequence and how long it is; the
 * later tests show what replacing, trimming and escaping make of such bytes. Replacing loses the
 * original bytes, while escaping shows each of them. The tests share no state and can run in any
 * order.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kivo {
namespace {

// An invalid sequence has no code but still a length, the bytes to step over before reading on.
// The truncated flag is set when the input ended before the sequence did.
struct DecodeCase {
    const char* name;
    std::string bytes;
    std::optional<char32_t> code;
    size_t length;
    bool truncated;
};

// The one decoder: what it reads at the start of the bytes, and how far.
TEST(Text, DecodeReadsOneCharacterOrOneInvalidSequence) {
    // In E2 82 'x' the lead byte asks for three bytes but 'x' cannot continue it, so the length is
    // 2 and reading resumes at 'x'. Without the 'x' the length is the same, but the sequence
    // counts as truncated. Overlong forms, surrogates and F4 90 80 80, which would be 0x110000,
    // are taken whole as one invalid sequence.
    const DecodeCase cases[] = {
        {"ascii", "ab", U'a', 1, false},
        {"nul", std::string(1, '\0'), U'\0', 1, false},
        {"two bytes", "\xC3\xA9x", U'\u00E9', 2, false},
        {"three bytes", "\xE6\xBC\xA2", U'\u6F22', 3, false},
        {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4, false},
        {"last code point", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, false},
        {"beyond the last", "\xF4\x90\x80\x80", std::nullopt, 4, false},
        {"overlong two", "\xC0\xAF", std::nullopt, 2, false},
        {"overlong three", "\xE0\x80\xAF", std::nullopt, 3, false},
        {"overlong four", "\xF0\x80\x80\xAF", std::nullopt, 4, false},
        {"high surrogate", "\xED\xA0\x80", std::nullopt, 3, false},
        {"low surrogate", "\xED\xBF\xBF", std::nullopt, 3, false},
        {"stray continuation",
         "\x80"
         "a",
         std::nullopt, 1, false},
        {"starts nothing",
         "\xFF"
         "a",
         std::nullopt, 1, false},
        {"cut by another byte", "\xE2\x82x", std::nullopt, 2, false},
        {"cut by the end after the lead", "\xF0", std::nullopt, 1, true},
        {"cut by the end", "\xE2\x82", std::nullopt, 2, true},
        {"cut overlong still reads on", "\xE0\x80", std::nullopt, 2, true},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Utf8Char read = decode_utf8(c.bytes);
        EXPECT_EQ(read.code, c.code);
        EXPECT_EQ(read.length, c.length);
        EXPECT_EQ(read.truncated, c.truncated);
    }
}

TEST(Text, InvalidUtf8BecomesReplacementCharacter) {
    EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9"));
    EXPECT_FALSE(is_valid_utf8("bad \xFF"));
    // The literal is split because a hex escape runs on through every hex digit: "\xFFb" would be
    // read as one number.
    EXPECT_EQ(to_valid_utf8("a\xFF"
                            "b"),
              "a\xEF\xBF\xBD"
              "b");
    // One replacement stands for the whole cut sequence, not one for each of its two bytes.
    EXPECT_EQ(to_valid_utf8("\xE2\x82"), "\xEF\xBF\xBD");
}

TEST(Text, TrimRemovesUnicodeWhiteSpace) {
    EXPECT_EQ(trim("  a b \t\r"), "a b");
    // U+3000 in front and U+00A0 behind are white space of three and two bytes, each removed
    // whole.
    EXPECT_EQ(trim("\xE3\x80\x80x\xC2\xA0"), "x");
    EXPECT_EQ(trim("   "), "");
    // An invalid sequence is not white space, wherever it stands.
    EXPECT_EQ(trim(" \xFF "), "\xFF");
    // C2 and E3 80 are the beginnings of those same two spaces, but cut short they are invalid and
    // stay, which also protects the plain spaces inside them.
    EXPECT_EQ(trim("\xC2 x \xE3\x80"), "\xC2 x \xE3\x80");
}

TEST(Text, EscapeShowsEachInvalidByte) {
    struct Case {
        std::string bytes;
        std::string escaped;
    };
    // A backslash already in the text is not escaped, so "ok\x41" comes out unchanged and the
    // result cannot be decoded back reliably.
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

TEST(Text, EscapeUnprintableEscapesControlCharactersToo) {
    struct Case {
        std::string bytes;
        std::string escaped;
    };
    // The length 5 is given because a plain literal would end at the NUL. U+00A0 lies just past
    // the C1 controls and is kept.
    const Case cases[] = {
        {"plain \xC3\x9C \xE2\x98\x83", "plain \xC3\x9C \xE2\x98\x83"},
        {"a\nb\r\tc", "a\\x0ab\\x0d\\x09c"},
        {"red\x1b[31mx", "red\\x1b[31mx"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7F", "del\\x7f"},
        // C1 controls (U+0085 next line, U+009B a one-byte CSI): each byte.
        {"\xC2\x85\xC2\x9B", "\\xc2\\x85\\xc2\\x9b"},
        {"\xC2\xA0", "\xC2\xA0"},
        {"caf\xE9\n", "caf\\xe9\\x0a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escape_unprintable(c.bytes), c.escaped) << c.escaped;
    }
    // The other keeps control characters: it only shows invalid bytes.
    EXPECT_EQ(escape_invalid_utf8("a\nb"), "a\nb");
}

TEST(Text, RawPathTextKeepsWhatLossyTextReplaces) {
    std::filesystem::path name = path_from_text("caf\xC3\xA9");
    EXPECT_EQ(path_to_raw_text(name), "caf\xC3\xA9");
#ifndef _WIN32
    // A POSIX name may hold any bytes.
    std::filesystem::path invalid(std::string("caf\xE9"));
    // The raw text still holds the byte E9, so escaping can show it; the lossy text has U+FFFD in
    // its place and the byte is gone.
    EXPECT_FALSE(is_valid_utf8(path_to_raw_text(invalid)));
    EXPECT_EQ(escape_invalid_utf8(path_to_raw_text(invalid)), "caf\\xe9");
    EXPECT_EQ(path_to_text(invalid), "caf\xEF\xBF\xBD");
#endif
}

}  // namespace
}  // namespace kivo
