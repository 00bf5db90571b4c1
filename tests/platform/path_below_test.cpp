/*
 * Runs path_below over pairs of folder and path and compares the rest of the path as text. An
 * empty rest means both are the same place, while no value means the path lies elsewhere. The
 * table differs by platform, as drives, shares and separators do.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/fs.h"
#include "platform/text.h"

namespace kivo {
namespace {

struct BelowCase {
    const char* folder;
    const char* path;
    std::optional<std::string> below;  // none: not at or inside the folder
};

TEST(PathBelow, ComparesWholeComponentsInOneForm) {
    const BelowCase cases[] = {
#ifdef _WIN32
        {"C:\\a", "C:\\a", ""},
        {"C:\\a", "C:\\a\\b\\c", "b\\c"},
        // The forms Windows gives within and past 260 characters.
        {"C:\\a", "\\\\?\\C:\\a\\b", "b"},
        {"\\\\?\\C:\\a\\b", "C:\\a\\b", ""},
        {"\\\\server\\share", "\\\\?\\UNC\\server\\share\\x", "x"},
        {"C:\\a", "C:\\ab", std::nullopt},
        {"C:\\a\\b", "C:\\a", std::nullopt},
        {"C:\\a", "D:\\a\\b", std::nullopt},
#else
        {"/a", "/a", ""},
        {"/a", "/a/b/c", "b/c"},
        {"/", "/a", "a"},
        {"/a", "/ab", std::nullopt},
        {"/a/b", "/a", std::nullopt},
#endif
    };
    for (const BelowCase& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " | " + c.path);
        std::optional<fs::path> below =
            path_below(path_from_text(c.folder), path_from_text(c.path));
        // Fatal, because the comparison below dereferences `c.below` whenever `below` has a value.
        ASSERT_EQ(below.has_value(), c.below.has_value());
        if (below) {
            EXPECT_EQ(path_to_text(*below), *c.below);
        }
    }
}

}  // namespace
}  // namespace kivo
