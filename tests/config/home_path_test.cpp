// "~" at the start of a typed or written path, in both path styles.
#include "config/home_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kivo {
namespace {

// Runs expand_home over a table of text, home folder and path style, and compares the resulting
// strings exactly. The style is an argument, so both kinds of path are covered on any platform. A
// backslash after the tilde counts as a separator in Windows style alone, while a slash counts in
// both.
TEST(ExpandHome, OnlyALeadingTildeFollowedByASeparatorOrNothing) {
    struct Case {
        std::string text;
        std::optional<std::filesystem::path> home;
        PathStyle style;
        std::string expanded;
    };
    // The typed separator is kept, but a home folder that already ends in one does not double it:
    // "/" with "~/x" gives "/x".
    const Case cases[] = {
        {"~", "/home/ann", PathStyle::Posix, "/home/ann"},
        {"~/", "/home/ann", PathStyle::Posix, "/home/ann/"},
        {"~/backups/kivo", "/home/ann", PathStyle::Posix, "/home/ann/backups/kivo"},
        {"~/x", "/home/ann/", PathStyle::Posix, "/home/ann/x"},
        {"~/x", "/", PathStyle::Posix, "/x"},
        {"~\\x", "/home/ann", PathStyle::Posix, "~\\x"},
        {"~\\x", "C:\\Users\\ann", PathStyle::Windows, "C:\\Users\\ann\\x"},
        {"~/x", "C:\\Users\\ann", PathStyle::Windows, "C:\\Users\\ann/x"},
        {"~ann/x", "/home/ann", PathStyle::Posix, "~ann/x"},
        {"a/~/x", "/home/ann", PathStyle::Posix, "a/~/x"},
        {" ~/x", "/home/ann", PathStyle::Posix, " ~/x"},
        {"", "/home/ann", PathStyle::Posix, ""},
        {"~/x", std::nullopt, PathStyle::Posix, "~/x"},
        {"~/x", "", PathStyle::Posix, "~/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "' home " + (c.home ? c.home->string() : "none"));
        EXPECT_EQ(expand_home(c.text, c.home, c.style), c.expanded);
    }
}

}  // namespace
}  // namespace kivo
