/*
 * Pins the verdict and the exact refusal text of check_repository_name, first for a name on its
 * own, then for a name against a list of registered ones. Both tests walk a table of cases, and a
 * refused case must give the whole message that refusal builds, so a change of wording has to be
 * made here too. Names are handled as byte strings: the tables hold an embedded NUL and bytes that
 * are not UTF-8.
 */
#include "main/repository_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo {
namespace {

// One message serves for a bad shape and for a letter-case clash, so both tests can share it.
std::string refusal(const std::string& name) {
    return "Invalid repository name '" + name +
           "': a name must be a single plain folder name (not empty, not '.' or '..', without "
           "'/', '\\' or ':') that differs from every registered name also in letter case";
}

TEST(RepositoryNameRule, FolderNameShape) {
    struct Case {
        std::string name;
        bool allowed;
    };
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
        {std::string("a\0b", 3), false},  // the system would cut the name at the NUL
        {"...", true},
        {".hidden", true},
        {"a.b", true},
        {"with space", true},
        {" ", true},
        {"Ünïcødé ✓", true},
        {"\xFF\xFE", true},  // not UTF-8, still one folder name on POSIX
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("name '" + c.name + "'");
        // With no registered names, the shape is the only possible ground for refusal.
        Status result = check_repository_name(c.name, {});
        EXPECT_EQ(result.ok(), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(result.error(), refusal(c.name));
        }
    }
}

TEST(RepositoryNameRule, RegisteredNamesCompareWithoutLetterCase) {
    struct Case {
        std::string registered;
        std::string name;
        bool allowed;
    };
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
        {"a\xFF", "A\xFF", false},                        // stray byte kept
        {"a\xFF", "a\xFE", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("registered '" + c.registered + "', name '" + c.name + "'");
        // The registered name stands between two others, so a check that looks only at the first
        // or the last entry would let the clashing names through.
        Status result = check_repository_name(c.name, {"other", c.registered, "more"});
        EXPECT_EQ(result.ok(), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(result.error(), refusal(c.name));
        }
    }
}

}  // namespace
}  // namespace kivo
