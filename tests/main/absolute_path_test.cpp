/*
 * Checks which path texts count as absolute under the Windows rules, the POSIX rules and the rule
 * of the platform the tests run on. The Windows cases form a table of text and expected answer
 * that one parameterised test goes through, while the other two tests state their expectations
 * directly. The Windows and POSIX tests stand outside the _WIN32 condition, so both sets of rules
 * are tested on either platform.
 */
#include "main/absolute_path.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

struct PathCase {
    std::string text;
    bool absolute;
};

// Names the case in test listings.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << '\'' << c.text << '\'';
}

class WindowsAbsolutePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(WindowsAbsolutePath, FollowsWindowsRules) {
    EXPECT_EQ(is_absolute_windows_path(GetParam().text), GetParam().absolute)
        << "'" << GetParam().text << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsAbsolutePath,
    ::testing::Values(
        // Drive letter, colon, separator.
        PathCase{"C:\\Backups", true}, PathCase{"D:/Archive", true}, PathCase{"c:\\", true},
        PathCase{"z:/", true},
        // Drive-relative, rooted without drive, relative, empty.
        PathCase{"C:Backups", false}, PathCase{"C:", false}, PathCase{"\\Backups", false},
        PathCase{"/Backups", false}, PathCase{"Archive", false}, PathCase{".\\Archive", false},
        PathCase{"", false},
        // The drive must be one ASCII letter.
        PathCase{"1:\\x", false}, PathCase{"\xC3\x84:\\x", false}, PathCase{"CD:\\x", false},
        // UNC: two separators, a server name and a share name.
        PathCase{"\\\\server\\share", true}, PathCase{"\\\\server\\share\\dir", true},
        PathCase{"//server/share", true}, PathCase{"\\\\server/share", true},
        PathCase{"\\\\server", false}, PathCase{"\\\\server\\", false},
        PathCase{"\\\\\\share", false}, PathCase{"\\\\server\\\\share", false},
        PathCase{"\\\\", false},
        // Verbatim and device forms.
        PathCase{"\\\\?\\C:\\Backups", true}, PathCase{"\\\\?\\UNC\\server\\share", true},
        PathCase{"\\\\.\\COM1", true}, PathCase{"\\\\?", false}));

// Even one space before the slash makes a path relative.
TEST(PosixAbsolutePath, StartsWithSlash) {
    EXPECT_TRUE(is_absolute_posix_path("/"));
    EXPECT_TRUE(is_absolute_posix_path("/srv/archive"));
    EXPECT_FALSE(is_absolute_posix_path("srv/archive"));
    EXPECT_FALSE(is_absolute_posix_path("./archive"));
    EXPECT_FALSE(is_absolute_posix_path("C:\\Backups"));
    EXPECT_FALSE(is_absolute_posix_path(" /leading-space"));
    EXPECT_FALSE(is_absolute_posix_path(""));
}

// The same two texts swap answers between the platforms, so choosing the wrong rule fails both
// checks.
TEST(PlatformAbsolutePath, UsesTheRunningPlatformsRule) {
#ifdef _WIN32
    EXPECT_TRUE(is_absolute_path_for_this_platform("C:\\Backups"));
    EXPECT_FALSE(is_absolute_path_for_this_platform("/Backups"));
#else
    EXPECT_TRUE(is_absolute_path_for_this_platform("/Backups"));
    EXPECT_FALSE(is_absolute_path_for_this_platform("C:\\Backups"));
#endif
}

}  // namespace
}  // namespace kivo
