/*
 * Pins down which path texts count as contained in a folder. One table gives each text a verdict
 * per PathStyle, so both rule sets run on whatever platform builds the tests. The joining test
 * then expects either a path below the base or nothing, and the last test ties the call without a
 * style to the platform's own rules.
 */
#include "archive/relative_path.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

struct PathCase {
    std::string text;
    bool posix;    // contained on POSIX
    bool windows;  // contained on Windows
};

TEST(RelativePath, RefusesEveryWayOutByThePlatformsRules) {
    using namespace std::string_literals;
    // The s suffix keeps what follows an embedded NUL: "..\0"s is three characters, while the
    // plain literal would arrive as ".." and no longer test the NUL.
    const PathCase cases[] = {
        {"a.txt", true, true},
        {"dir/sub/a.txt", true, true},
        {"dir\\sub\\a.txt", true, true},
        {"..a/b..", true, true},
        {".hidden/.env", true, true},
        {"...", true, true},
        {"a/.../b", true, true},
        {"a//b", true, true},
        // Ordinary characters in a POSIX name, separators or streams on Windows.
        {"a\\b", true, true},
        {"..\\x", true, false},
        {"a\\..\\..\\f", true, false},
        {"a\\..", true, false},
        {"c:x", true, false},
        {"C:", true, false},
        {"C:\\f", true, false},
        {"name:with:colons", true, false},
        {"file.txt:stream", true, false},
        {"\\Windows\\system.ini", true, false},
        {"\\\\server\\share\\f", true, false},
        {"\\\\?\\C:\\f", true, false},
        // Refused everywhere.
        {"", false, false},
        {"/etc/passwd", false, false},
        {"//server/share", false, false},
        {"..", false, false},
        {".", false, false},
        {"../f", false, false},
        {"a/../../f", false, false},
        {"a/./f", false, false},
        {"a/..", false, false},
        {"a/b/.", false, false},
        {"..\0"s, false, false},
        {"a/..\0/b"s, false, false},
        {"\0"s, false, false},
        {"a\0b"s, false, false},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(is_contained_relative_path(c.text, PathStyle::Posix), c.posix)
            << "POSIX '" << c.text << "'";
        EXPECT_EQ(is_contained_relative_path(c.text, PathStyle::Windows), c.windows)
            << "Windows '" << c.text << "'";
    }
}

TEST(RelativePath, JoinsOnlyContainedPaths) {
    const std::filesystem::path base = "/archive/repo";
    EXPECT_EQ(join_contained(base, "dir/a.txt"), std::filesystem::path("/archive/repo/dir/a.txt"));
    // A plain join would give /archive/other/a.txt here, and for the absolute path below it would
    // drop the base altogether.
    EXPECT_EQ(join_contained(base, "../other/a.txt"), std::nullopt);
    EXPECT_EQ(join_contained(base, "/etc/passwd"), std::nullopt);
}

TEST(RelativePath, TheNativeRulesAreThePlatformsOwn) {
    // Both texts are contained under POSIX and refused under Windows in the table above, so the
    // expected answer is the opposite of this flag.
    bool windows = native_path_style() == PathStyle::Windows;
    EXPECT_EQ(is_contained_relative_path("..\\x"), !windows);
    EXPECT_EQ(is_contained_relative_path("c:x"), !windows);
}

}  // namespace
}  // namespace kivo
