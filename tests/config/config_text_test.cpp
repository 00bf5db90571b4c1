// The configuration text: the writer's exact layout, round trips through the
// reader, and the reader's one-line error texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"

namespace kivo {
namespace {

// Checks the configuration writer and reader against each other as pure text functions, with no
// file or environment involved. Layout tests build an AppConfig in memory, compare what
// serialize_config writes with literal text, then send the config through round_trip and hand the
// result to expect_same. Error tests mostly go the other way and feed hand-written TOML to
// parse_config. The tests share no state, so their order does not matter. Because expect_same
// compares field by field, a setting added to the config has to be added there too, or a round
// trip could lose it without any test failing.
void expect_same(const AppConfig& actual, const AppConfig& expected) {
    EXPECT_EQ(actual.target_dir, expected.target_dir);
    EXPECT_EQ(actual.global_exclude, expected.global_exclude);
    // A size mismatch returns from this helper at once, so the loop cannot index past the end of
    // the shorter list. The calling test still carries on, and the two top-level fields after the
    // loop go unchecked.
    ASSERT_EQ(actual.repositories.size(), expected.repositories.size());
    for (size_t i = 0; i < expected.repositories.size(); ++i) {
        EXPECT_EQ(actual.repositories[i].name, expected.repositories[i].name);
        EXPECT_EQ(actual.repositories[i].path, expected.repositories[i].path);
        EXPECT_EQ(actual.repositories[i].encrypt, expected.repositories[i].encrypt);
        EXPECT_EQ(actual.repositories[i].one_way_sync, expected.repositories[i].one_way_sync);
        EXPECT_EQ(actual.repositories[i].keep_regenerable,
                  expected.repositories[i].keep_regenerable);
        EXPECT_EQ(actual.repositories[i].password_file, expected.repositories[i].password_file);
        EXPECT_EQ(actual.repositories[i].keep, expected.repositories[i].keep);
    }
    EXPECT_EQ(actual.offsite, expected.offsite);
    EXPECT_EQ(actual.rclone_program, expected.rclone_program);
}

// Returns a value, so it has to use EXPECT: the fatal ASSERT macros only compile in functions
// returning void. After a parse failure the caller gets a blank AppConfig, and its comparison may
// then report further differences that are only a consequence.
AppConfig round_trip(const AppConfig& config) {
    Result<std::string> text = serialize_config(config);
    EXPECT_TRUE(text.ok()) << text.error();
    Result<AppConfig> parsed = parse_config(text.value());
    // The serialized text is printed with the error so that the line and column in the message can
    // be looked up.
    EXPECT_TRUE(parsed.ok()) << parsed.error() << "\n" << text.value();
    return parsed.ok() ? parsed.value() : AppConfig{};
}

TEST(ConfigText, DefaultConfigurationLayout) {
    AppConfig config = default_config();
    EXPECT_EQ(config.target_dir, "");
    EXPECT_TRUE(config.repositories.empty());
    // The 17 patterns go one to a line, indented by four spaces and each with a trailing comma,
    // while a one-item array stays on a single line. The empty repository list is still written
    // out, because the reader treats a missing `repositories` key as an error.
    const std::string expected =
        "target_dir = \"\"\n"
        "global_exclude = [\n"
        "    \".DS_Store\",\n"
        "    \"node_modules/\",\n"
        "    \"target/\",\n"
        "    \"bin/\",\n"
        "    \"obj/\",\n"
        "    \".idea/\",\n"
        "    \".vscode/\",\n"
        "    \"DerivedData/\",\n"
        "    \"*.xcodeproj/xcuserdata/\",\n"
        "    \"*.xcworkspace/xcuserdata/\",\n"
        "    \"*.xcodeproj/project.xcworkspace/xcuserdata/\",\n"
        "    \"ephemeral/\",\n"
        "    \"Pods/\",\n"
        "    \"gradle-wrapper.jar\",\n"
        "    \"GeneratedPluginRegistrant.*\",\n"
        "    \"Generated.xcconfig\",\n"
        "    \"generated_plugin*\",\n"
        "]\n"
        "repositories = []\n";
    Result<std::string> text = serialize_config(config);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text.value(), expected);
    expect_same(round_trip(config), config);
}

TEST(ConfigText, RepositoriesAndShortArraysLayout) {
    AppConfig config;
    config.target_dir = "C:\\Backups";
    config.global_exclude = {"*.log"};
    // The values are positional: name, path, encrypt, one_way_sync, keep_regenerable,
    // password_file, keep. Swapping two of the bool members in the struct would still compile but
    // change what these rows mean.
    config.repositories = {{"work", "C:\\src\\work", true, false},
                           {"notes", "/home/a/notes", false, true, true},
                           {"keys", "/home/a/keys", true, true, false, "C:\\pw\\keys.txt"}};
    Result<std::string> text = serialize_config(config);
    ASSERT_TRUE(text.ok()) << text.error();
    // Text with a backslash comes out in single quotes, where TOML takes it literally, so the file
    // holds 'C:\src\work' with single backslashes. Both encrypt and one_way_sync are written
    // whatever their value, but keep_regenerable appears only for the entry where it is true and
    // password_file only where it is set.
    EXPECT_EQ(text.value(),
              "target_dir = 'C:\\Backups'\n"
              "global_exclude = [\"*.log\"]\n"
              "\n"
              "[[repositories]]\n"
              "name = \"work\"\n"
              "path = 'C:\\src\\work'\n"
              "encrypt = true\n"
              "one_way_sync = false\n"
              "\n"
              "[[repositories]]\n"
              "name = \"notes\"\n"
              "path = \"/home/a/notes\"\n"
              "encrypt = false\n"
              "one_way_sync = true\n"
              "keep_regenerable = true\n"
              "\n"
              "[[repositories]]\n"
              "name = \"keys\"\n"
              "path = \"/home/a/keys\"\n"
              "encrypt = true\n"
              "one_way_sync = true\n"
              "password_file = 'C:\\pw\\keys.txt'\n");
    expect_same(round_trip(config), config);

    // With no repositories the list becomes a plain key directly under global_exclude, without the
    // blank line that comes before a [[repositories]] header.
    config.global_exclude.clear();
    config.repositories.clear();
    text = serialize_config(config);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text.value(),
              "target_dir = 'C:\\Backups'\n"
              "global_exclude = []\n"
              "repositories = []\n");
    expect_same(round_trip(config), config);
}

TEST(ConfigText, KeepTableIsWrittenWithItsRulesInOrder) {
    AppConfig config;
    config.target_dir = "/t";
    KeepRules keep;
    // Set out of order on purpose: the text must still read last, weekly, monthly, so the order
    // comes from the rules themselves and not from the assignments. The three rules left unset are
    // not written at all.
    keep[KeepRule::monthly] = 12;
    keep[KeepRule::last] = 10;
    keep[KeepRule::weekly] = 4;
    config.repositories = {{"notes", "/n", false, false, false, std::nullopt, keep}};
    Result<std::string> text = serialize_config(config);
    ASSERT_TRUE(text.ok()) << text.error();
    // keep directly follows one_way_sync here only because keep_regenerable is false and
    // password_file is unset, and neither is written in that state.
    EXPECT_NE(text->find("one_way_sync = false\nkeep = { last = 10, weekly = 4, monthly = 12 }\n"),
              std::string::npos)
        << text.value();
    expect_same(round_trip(config), config);

    // Any TOML form reads; a rule of 0 is off.
    Result<AppConfig> parsed = parse_config(
        "target_dir = \"/t\"\nglobal_exclude = []\n[[repositories]]\nname = \"a\"\n"
        "path = \"/a\"\nencrypt = false\n[repositories.keep]\nhourly = 0\nyearly = 3\n");
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // Only yearly is set, so hourly = 0 in the text has to compare equal to a rule that was never
    // mentioned.
    KeepRules yearly;
    yearly[KeepRule::yearly] = 3;
    EXPECT_EQ(parsed->repositories.front().keep, yearly);
}

TEST(ConfigText, OffsiteAndRcloneProgramAreTopLevelKeysWrittenOnlyWhenSet) {
    AppConfig config;
    config.target_dir = "/t";
    config.offsite = "b2:bucket/kivo";
    config.rclone_program = "C:\\Tools\\rclone.exe";
    config.repositories = {{"notes", "/n", false, true}};
    Result<std::string> text = serialize_config(config);
    ASSERT_TRUE(text.ok()) << text.error();
    // The search text runs on into the first [[repositories]] header because the position matters:
    // in TOML, a key after that header would belong to the repository and not to the top level.
    EXPECT_NE(text->find("global_exclude = []\noffsite = \"b2:bucket/kivo\"\n"
                         "rclone_program = 'C:\\Tools\\rclone.exe'\n\n[[repositories]]"),
              std::string::npos)
        << text.value();
    expect_same(round_trip(config), config);

    config.offsite.reset();
    config.rclone_program.reset();
    Result<std::string> without = serialize_config(config);
    ASSERT_TRUE(without.ok());
    // Searching for the bare words is enough, since no other key or value in this config contains
    // them.
    EXPECT_EQ(without->find("offsite"), std::string::npos);
    EXPECT_EQ(without->find("rclone"), std::string::npos);

    Result<AppConfig> wrong = parse_config(
        "target_dir = \"/t\"\nglobal_exclude = []\nrepositories = []\noffsite = 3\n");
    ASSERT_FALSE(wrong.ok());
}

// Each value is used as target_dir, as an array item and as a repository's name and path, so the
// quoting is exercised in every one of those places.
TEST(ConfigText, OddStringsReadBackUnchanged) {
    struct Case {
        std::string value;
        // Left empty, it limits the case to the round trip.
        std::string written;  // the quoted form, when it matters
    };
    // Double quotes are the normal form, and a backslash switches to single quotes. That form has
    // no escapes, so an apostrophe or a control character forces double quotes again: C:\it's
    // becomes "C:\\it's". Quote marks alone do not cause the switch, so say "hi" keeps double
    // quotes with escapes inside. The NUL case passes its length, 8, because building the string
    // from the bare literal would stop at the NUL after three characters.
    const std::vector<Case> cases = {
        {"", "\"\""},
        {"C:\\Backups", "'C:\\Backups'"},
        {"\\\\server\\share\\", "'\\\\server\\share\\'"},
        {"C:\\it's", "\"C:\\\\it's\""},
        {"it's", "\"it's\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash \"and\" quote", "'back\\slash \"and\" quote'"},
        {"tab\there\\", "\"tab\\there\\\\\""},
        {"line\nbreak\r\n", "\"line\\nbreak\\r\\n\""},
        {std::string("nul\0byte", 8), "\"nul\\u0000byte\""},
        {"\x01\x1f\x7f\b\f", "\"\\u0001\\u001F\\u007F\\b\\f\""},
        {"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", ""},
        {"'''", "\"'''\""},
        {"\"\"\"", "\"\\\"\\\"\\\"\""},
        {"# not a comment = [x]", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written.empty() ? c.value : c.written);
        AppConfig config;
        config.target_dir = c.value;
        config.global_exclude = {c.value, "second"};
        config.repositories = {{c.value, c.value, false, true}};
        expect_same(round_trip(config), config);
        if (!c.written.empty()) {
            Result<std::string> text = serialize_config(config);
            ASSERT_TRUE(text.ok());
            // The key in front and the line break behind pin both ends, so the quoted form has to
            // match as a whole.
            EXPECT_NE(text.value().find("target_dir = " + c.written + "\n"), std::string::npos)
                << text.value();
        }
    }
}

TEST(ConfigText, InvalidUtf8CannotBeSerialized) {
    AppConfig config;
    // The byte 0xFF never occurs in valid UTF-8. The path is fine, so the error can only come from
    // the name, and it gives the field but not which repository.
    config.repositories = {{"bad\xFF", "/p", false, true}};
    Result<std::string> text = serialize_config(config);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), "the value of `name` is not valid UTF-8");
}

TEST(ConfigText, AcceptsAnyTomlThatMapsOntoTheRecord) {
    // Inline tables, unknown keys at both levels, a missing one_way_sync,
    // comments and a different key order.
    const std::string text =
        "# edited by hand\n"
        "repositories = [\n"
        "  { path = \"/a\", name = \"a\", encrypt = true, colour = \"red\" },\n"
        "  { name = \"b\", path = \"/b\", encrypt = false, one_way_sync = false },\n"
        "]\n"
        "theme = { dark = true }\n"
        "global_exclude = [ ]\n"
        "target_dir = \"/backups\"\n";
    Result<AppConfig> parsed = parse_config(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    AppConfig expected;
    expected.target_dir = "/backups";
    // The fourth value of "a" is true although its text has no one_way_sync: that is the default.
    // "b" says false explicitly and keeps it.
    expected.repositories = {{"a", "/a", true, true}, {"b", "/b", false, false}};
    expect_same(parsed.value(), expected);

    // The unknown keys are gone from what is written back.
    Result<std::string> written = serialize_config(parsed.value());
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written.value().find("colour"), std::string::npos);
    EXPECT_EQ(written.value().find("theme"), std::string::npos);
}

TEST(ConfigText, ErrorsNameThePositionAndTheProblem) {
    const std::string head = "target_dir = \"/t\"\nglobal_exclude = []\n";
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "TOML parse error at line 1, column 1: missing field `target_dir`"},
        {"global_exclude = []\nrepositories = []\n",
         "TOML parse error at line 1, column 1: missing field `target_dir`"},
        {"target_dir = \"/t\"\nrepositories = []\n",
         "TOML parse error at line 1, column 1: missing field `global_exclude`"},
        {head, "TOML parse error at line 1, column 1: missing field `repositories`"},
        {head + "\n[[repositories]]\nname = \"a\"\npath = \"/a\"\n",
         "TOML parse error at line 4, column 1: missing field `encrypt`"},
        {head + "\n[[repositories]]\nname = \"a\"\nencrypt = true\n",
         "TOML parse error at line 4, column 1: missing field `path`"},
        {head + "repositories = [{ path = \"/a\", encrypt = true }]\n",
         "TOML parse error at line 3, column 17: missing field `name`"},
        {"target_dir = 5\nglobal_exclude = []\nrepositories = []\n",
         "TOML parse error at line 1, column 14: invalid type: integer, expected a string"},
        {"target_dir = \"/t\"\nglobal_exclude = \"*.log\"\nrepositories = []\n",
         "TOML parse error at line 2, column 18: invalid type: string, expected an array"},
        {"target_dir = \"/t\"\nglobal_exclude = [\"a\", 2.5]\nrepositories = []\n",
         "TOML parse error at line 2, column 24: invalid type: float, expected a string"},
        {head + "\n[[repositories]]\nname = \"a\"\npath = \"/a\"\nencrypt = true\n"
                "keep_regenerable = \"yes\"\n",
         "TOML parse error at line 8, column 20: invalid type: string, expected a boolean"},
        {head + "\n[[repositories]]\nname = \"a\"\npath = \"/a\"\nencrypt = true\n"
                "password_file = 5\n",
         "TOML parse error at line 8, column 17: invalid type: integer, expected a string"},
        {head + "repositories = 1\n",
         "TOML parse error at line 3, column 16: invalid type: integer, expected an array"},
        {head + "repositories = [\"a\"]\n",
         "TOML parse error at line 3, column 17: invalid type: string, expected a table"},
        {head + "[repositories]\nname = \"a\"\n",
         "TOML parse error at line 3, column 1: invalid type: table, expected an array"},
        {head + "\n[[repositories]]\nname = \"a\"\npath = \"/a\"\nencrypt = \"yes\"\n",
         "TOML parse error at line 7, column 11: invalid type: string, expected a boolean"},
        {head +
             "\n[[repositories]]\nname = \"a\"\npath = \"/a\"\nencrypt = true\none_way_sync = 1\n",
         "TOML parse error at line 8, column 16: invalid type: integer, expected a boolean"},
        {head + "\n[[repositories]]\nname = 1979-05-27\npath = \"/a\"\nencrypt = true\n",
         "TOML parse error at line 5, column 8: invalid type: local date, expected a string"},
        {"target_dir = \"/a\"\ntarget_dir = \"/b\"\nglobal_exclude = []\nrepositories = []\n",
         "TOML parse error at line 2, column 14: duplicate key `target_dir`"},
        {head + "\n[[repositories]]\nname = \"a\"\nname = \"b\"\npath = \"/a\"\nencrypt = true\n",
         "TOML parse error at line 6, column 8: duplicate key `name`"},
        {head + "repositories = []\n[[repositories]]\nname = \"a\"\n",
         "TOML parse error at line 4, column 1: duplicate key `repositories`"},
        {head + "repositories = [{ name = \"a\", path = \"/a\", encrypt = true, keep = { "
                "daily = 7, yearly = -2 } }]\n",
         "TOML parse error at line 3, column 89: `keep.yearly` must be a whole number of 0 or "
         "more"},
        {head + "repositories = [{ name = \"a\", path = \"/a\", encrypt = true, keep = { "
                "days = 7 } }]\n",
         "TOML parse error at line 3, column 69: unknown key `keep.days`, expected last, hourly, "
         "daily, weekly, monthly or yearly"},
        {head + "repositories = [{ name = \"a\", path = \"/a\", encrypt = true, keep = { "
                "last = 7, last = 8 } }]\n",
         "TOML parse error at line 3, column 86: duplicate key `last`"},
        {head + "repositories = [{ name = \"a\", path = \"/a\", encrypt = true, keep = { "
                "weekly = true } }]\n",
         "TOML parse error at line 3, column 78: `keep.weekly` must be a whole number of 0 or "
         "more"},
        {head + "repositories = [{ name = \"a\", path = \"/a\", encrypt = true, keep = {} }]\n",
         "TOML parse error at line 3, column 67: `keep` must keep by at least one rule, e.g. { "
         "last = 10 }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Result<AppConfig> parsed = parse_config(c.text);
        ASSERT_FALSE(parsed.ok());
        // The whole message is compared. The "Failed to parse config file: " prefix and the note
        // naming the file, which load_config's errors carry, are not part of it.
        EXPECT_EQ(parsed.error(), c.error);
    }
}

TEST(ConfigText, SyntaxErrorsAreOneLineWithAPosition) {
    // In order: a key without a value, an array that is never closed, a control character in a
    // literal string, and a string still open at the end of its line.
    const std::vector<std::string> texts = {
        "target_dir = \n",
        "target_dir = \"/t\"\nglobal_exclude = [\n\"a\",\n",
        "target_dir = 'a\x01'\n",
        "target_dir = \"unterminated\nglobal_exclude = []\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        Result<AppConfig> parsed = parse_config(text);
        ASSERT_FALSE(parsed.ok());
        // Searching backwards from position 0 can only match at the very start, so this is a
        // "starts with" check. Together with the next two it fixes the frame of the message and
        // leaves the wording after the position free.
        EXPECT_EQ(parsed.error().rfind("TOML parse error at line ", 0), 0u) << parsed.error();
        EXPECT_EQ(parsed.error().find('\n'), std::string::npos) << parsed.error();
        EXPECT_NE(parsed.error().find(", column "), std::string::npos) << parsed.error();
    }
}

}  // namespace
}  // namespace kivo
