/*
 * Checks how ignore-style patterns pick out recorded paths, first as a single list and then as an
 * include list paired with an exclude list. Patterns are written with '/', while the paths go
 * through record_text first, so the same tables hold on platforms with another separator. Each
 * selection is built by from_patterns, which can fail, so its result is asserted before it is
 * queried.
 */
#include "archive/path_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kivo {
namespace {

// A path written with '/' as a record names it: with the platform's separator.
std::string record_text(std::string path) {
    // The cast is needed where preferred_separator is a wide character, as on Windows; where it is
    // '/', the replacement changes nothing.
    std::replace(path.begin(), path.end(), '/',
                 static_cast<char>(std::filesystem::path::preferred_separator));
    return path;
}

TEST(PathSelection, APatternChoosesAPathOrEverythingBelowAChosenFolder) {
    const struct {
        std::vector<std::string> patterns;
        const char* path;
        bool chosen;
    } cases[] = {
        {{".env"}, ".env", true},
        {{".env"}, "config/.env", true},  // no slash: any depth, as in .kivo.ignore
        {{"/.env"}, "config/.env", false},
        {{"data/"}, "data/a.bin", true},
        {{"data/"}, "data", false},  // a file called data is no folder
        {{"data/"}, "x/data/deep/a.bin", true},
        {{"data"}, "data/a.bin", true},
        {{"data/*.bin"}, "data/a.bin", true},
        {{"data/*.bin"}, "data/sub/a.bin", false},
        {{"data/**"}, "data/sub/a.bin", true},
        {{"**/secret"}, "a/b/secret/key", true},
        {{"*.log"}, "logs/today.log", true},
        {{"*.log"}, "logs/today.log.gz", false},
        {{"*.bin", "!b.bin"}, "data/b.bin", false},
        {{"*.bin", "!b.bin"}, "data/a.bin", true},
        {{"data/", "!data/a.bin"}, "data/a.bin", true},  // a chosen folder keeps everything below
        {{"src/"}, "srcs/x", false},
        {{"\\!important"}, "!important", true},
        {{}, "anything", false},
    };
    for (const auto& c : cases) {
        // The empty list has no front() to read, so it gets a label of its own.
        SCOPED_TRACE(std::string(c.path) + " " +
                     (c.patterns.empty() ? std::string("(none)") : c.patterns.front()));
        Result<PathSelection> selection = PathSelection::from_patterns(c.patterns);
        ASSERT_TRUE(selection.ok()) << selection.error();
        EXPECT_EQ(selection->selects(record_text(c.path)), c.chosen);
    }
}

TEST(PathSelection, IncludesComeFirstThenExcludes) {
    // "b.bin" has no slash and matches at any depth, so data/b.bin is included by "data/" and then
    // dropped; .env matches no include.
    Result<IncludeExclude> both = IncludeExclude::from_patterns({"data/", "run.sh"}, {"b.bin"});
    ASSERT_TRUE(both.ok()) << both.error();
    EXPECT_TRUE(both->keeps(record_text("data/a.bin")));
    EXPECT_FALSE(both->keeps(record_text("data/b.bin")));
    EXPECT_TRUE(both->keeps(record_text("run.sh")));
    EXPECT_FALSE(both->keeps(record_text(".env")));

    // An empty include list keeps everything not excluded, whereas an empty PathSelection chooses
    // nothing.
    Result<IncludeExclude> only_excludes = IncludeExclude::from_patterns({}, {"data/"});
    ASSERT_TRUE(only_excludes.ok()) << only_excludes.error();
    EXPECT_TRUE(only_excludes->keeps(record_text(".env")));
    EXPECT_FALSE(only_excludes->keeps(record_text("data/a.bin")));
}

TEST(PathSelection, ABlankPatternIsRefused) {
    for (const char* pattern : {"", "   "}) {
        // One blank entry refuses the whole list, even after a valid one.
        Result<PathSelection> refused = PathSelection::from_patterns({"ok", pattern});
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(),
                  "Pattern '" + std::string(pattern) + "' is refused: it is empty");
    }
}

}  // namespace
}  // namespace kivo
