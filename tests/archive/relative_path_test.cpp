#include "archive/relative_path.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

struct PathCase {
    const char* text;
    bool contained;
};

TEST(RelativePath, RefusesEveryWayOut) {
    const PathCase cases[] = {
        {"a.txt", true},
        {"dir/sub/a.txt", true},
        {"dir\\sub\\a.txt", true},
        {"..a/b..", true},
        {".hidden/.env", true},
        {"...", true},
        {"name:with:colons", true},
        {"", false},
        {"/etc/passwd", false},
        {"\\Windows\\system.ini", false},
        {"\\\\server\\share\\f", false},
        {"\\\\?\\C:\\f", false},
        {"C:\\f", false},
        {"c:f", false},
        {"C:", false},
        {"..", false},
        {".", false},
        {"../f", false},
        {"..\\f", false},
        {"a/../../f", false},
        {"a\\..\\..\\f", false},
        {"a/./f", false},
        {"a/..", false},
        {"a/b/.", false},
        {"a\\..", false},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(is_contained_relative_path(c.text), c.contained) << "'" << c.text << "'";
    }
}

TEST(RelativePath, JoinsOnlyContainedPaths) {
    const std::filesystem::path base = "/archive/repo";
    EXPECT_EQ(join_contained(base, "dir/a.txt"), std::filesystem::path("/archive/repo/dir/a.txt"));
    EXPECT_EQ(join_contained(base, "../other/a.txt"), std::nullopt);
    EXPECT_EQ(join_contained(base, "/etc/passwd"), std::nullopt);
}

}  // namespace
}  // namespace kivo
