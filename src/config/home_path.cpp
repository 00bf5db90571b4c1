/*
 * Expands the tilde by text substitution alone, with the short overload passing the looked-up home
 * folder and native style to the one that decides.
 */
#include "config/home_path.h"

#include "platform/home.h"
#include "platform/text.h"

namespace kivo {

std::string expand_home(const std::string& text, const std::optional<std::filesystem::path>& home,
                        PathStyle style) {
    if (!home || home->empty() || text.empty() || text[0] != '~') {
        return text;
    }
    if (text.size() == 1) {
        return path_to_text(*home);
    }
    const char next = text[1];
    // Elsewhere a backslash is an ordinary file name character, so "~\x" stays as typed.
    if (next != '/' && !(style == PathStyle::Windows && next == '\\')) {
        return text;
    }
    std::string expanded = path_to_text(*home);
    // The home folder's own trailing separator is not doubled.
    if (!expanded.empty() && (expanded.back() == '/' || expanded.back() == '\\')) {
        expanded.pop_back();
    }
    // The typed separator is kept: with home "/", "~/x" gives "" + "/x", not "//x".
    return expanded + text.substr(1);
}

std::string expand_home(const std::string& text) {
    return expand_home(text, home_folder(), native_path_style());
}

}  // namespace kivo
