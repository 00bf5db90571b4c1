/*
 * Checks which repository names are accepted as folder names, through check_repository_name_shape,
 * which takes the name alone, and check_repository_name, which also takes the names already
 * registered. Most of the tests walk a table of cases and compare a refusal as a whole string with
 * the text built by refusal(). The shape tables pass an empty list of registered names, so both
 * functions have to agree there. The letter case table supplies registered names instead, so that
 * only a clash can refuse.
 */
#include "archive/repository_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace kivo {
namespace {

// Takes the name as it appears in the message, so a caller whose name holds unprintable bytes has
// to pass the escaped form. One text serves every reason, so a match proves the refusal and its
// wording but not which rule refused.
std::string refusal(const std::string& shown_name) {
    return "Invalid repository name '" + shown_name +
           "': a name must be a single plain folder name (not empty, not '.' or '..', without "
           "'/', '\\', ':', '<', '>', '\"', '|', '?', '*' or control characters, not ending in "
           "'.' or ' ', not a Windows device name such as CON, NUL, COM1 or LPT1 with or without "
           "an extension, not a name the archive folder uses itself: kivo.db and its -journal, "
           "-wal and -shm files, kivo.lock, or a name starting with '.tmp_kivo_backup_' or "
           "'.kivo-tmp-') that differs from every registered name also in letter case";
}

TEST(RepositoryNameRule, FolderNameShape) {
    struct Case {
        std::string name;
        bool allowed;
    };
    // Many allowed rows are near misses of refused ones. COM1 and com9.log are refused but COM0
    // and COM10 pass, so a device name takes a single digit from 1 to 9; "nul .txt" is refused
    // because a space before the dot still leaves NUL.
    const Case cases[] = {
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"name/", false},
        {"/", false},
        {"a\\b", false},
        {"c:", false},
        {"C:name", false},
        {"...", false},  // a trailing dot: Windows drops it
        {"name.", false},
        {"name ", false},  // a trailing space: Windows drops it
        {" ", false},
        {"a<b", false},
        {"a>b", false},
        {"a\"b", false},
        {"a|b", false},
        {"what?", false},
        {"all*", false},
        {"kivo.db", false},  // the archive folder's own names
        {"KIVO.DB", false},
        {"kivo.db-journal", false},
        {"kivo.db-wal", false},
        {"kivo.db-shm", false},
        {"kivo.lock", false},
        {"Kivo.Lock", false},
        {".tmp_kivo_backup_20240101_work", false},
        {".tmp_kivo_backup_", false},
        {".kivo-tmp-12-0", false},
        {"CON", false},  // Windows device names, with or without an extension
        {"con", false},
        {"Prn", false},
        {"aux.txt", false},
        {"NUL.tar.gz", false},
        {"nul .txt", false},
        {"COM1", false},
        {"com9.log", false},
        {"LPT1", false},
        {"lpt9", false},
        {"COM\xC2\xB9", false},  // COM with a superscript one
        {"kivo.db.old", true},
        {"my-kivo.lock", true},
        {".tmp_kivo", true},
        {"kivo-tmp-1", true},
        {"CONSOLE", true},
        {"icon", true},
        {"COM0", true},
        {"COM10", true},
        {"LPT", true},
        {"auxiliary.txt", true},
        {".hidden", true},
        {"a.b", true},
        {"with space", true},
        {" leading", true},
        {"Ünïcødé ✓", true},
        {"\xFF\xFE", true},  // not UTF-8, still one folder name on POSIX
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("name '" + c.name + "'");
        Status result = check_repository_name(c.name, {});
        EXPECT_EQ(result.ok(), c.allowed);
        EXPECT_EQ(check_repository_name_shape(c.name).ok(), c.allowed);
        if (!c.allowed) {
            // The raw name can stand in for the shown one because no refused row holds a byte that
            // is escaped; the superscript one is valid UTF-8 and is printed unchanged.
            EXPECT_EQ(result.error(), refusal(c.name));
        }
    }
}

TEST(RepositoryNameRule, ControlCharactersAreRefusedAndShownEscaped) {
    struct Case {
        std::string name;
        std::string shown;
    };
    // The length 3 keeps the bytes after the NUL; built from the bare literal, the string would
    // end at "a" and be an allowed name.
    const Case cases[] = {
        {std::string("a\0b", 3), "a\\x00b"},  // the system would cut the name at the NUL
        {"line\nbreak", "line\\x0abreak"},   {"tab\there", "tab\\x09here"},
        {"\x1b[31mred", "\\x1b[31mred"},     {"del\x7f", "del\\x7f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("shown '" + c.shown + "'");
        Status result = check_repository_name(c.name, {});
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), refusal(c.shown));
        EXPECT_EQ(check_repository_name_shape(c.name).error(), refusal(c.shown));
    }
}

TEST(RepositoryNameRule, ShapeAloneIgnoresTheRegisteredNames) {
    EXPECT_TRUE(check_repository_name_shape("work").ok());
    // The same name passes by shape and fails here, so a caller that checks the shape alone learns
    // nothing about clashes.
    EXPECT_FALSE(check_repository_name("work", {"Work"}).ok());
    EXPECT_EQ(check_repository_name_shape("../victim").error(), refusal("../victim"));
}

TEST(RepositoryNameRule, RegisteredNamesCompareWithoutLetterCase) {
    struct Case {
        std::string registered;
        std::string name;
        bool allowed;
    };
    // Letters are folded one to one and accents count, so "Work" and "Wörk" stay apart. The KELVIN
    // SIGN literal is split because the "e" of "elvin" would otherwise be read as another hex
    // digit of \xAA.
    const Case cases[] = {
        {"Work", "Work", false},
        {"Work", "work", false},
        {"Work", "WORK", false},
        {"Work", "Worker", true},
        {"Work", "Wörk", true},
        {"Über", "über", false},      // Latin-1
        {"Łódź", "ŁÓDŹ", false},      // Latin Extended-A
        {"ΣΟΦΙΑ", "σοφια", false},    // Greek
        {"ΟΔΟΣ", "οδος", false},      // final sigma
        {"Привет", "пРИВЕТ", false},  // Cyrillic
        {"\xE2\x84\xAA"
         "elvin",
         "kelvin", false},                                // KELVIN SIGN
        {"\xEF\xBC\xA1", "\xEF\xBD\x81", false},          // fullwidth A / a
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", false},  // Deseret, outside BMP
        {"straße", "STRASSE", true},                      // no one-to-one fold
        {"a\xFF", "A\xFF", false},                        // stray byte kept, shown escaped
        {"a\xFF", "a\xFE", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("registered '" + c.registered + "', name '" + c.name + "'");
        // The registered name stands between two others, so a check that looks at only the first
        // or last entry would fail.
        Status result = check_repository_name(c.name, {"other", c.registered, "more"});
        EXPECT_EQ(result.ok(), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(result.error(), refusal(escape_unprintable(c.name)));
        }
    }
}

}  // namespace
}  // namespace kivo
