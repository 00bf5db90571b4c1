/*
 * Checks a relative path purely as text and joins it to a base folder only when it passes. The
 * check does not look at the file system, so links inside the folder are left to the caller.
 */
#include "archive/relative_path.h"

#include "platform/name_text.h"
#include "platform/text.h"

namespace kivo {

bool is_contained_relative_path(std::string_view text, PathStyle style) {
    bool windows = style == PathStyle::Windows;
    auto is_separator = [windows](char c) { return c == '/' || (windows && c == '\\'); };
    // A NUL would cut the text short where the system reads it, leaving e.g. "..".
    if (text.empty() || is_separator(text.front()) || text.find('\0') != std::string_view::npos) {
        return false;
    }
    if (windows && text.find(':') != std::string_view::npos) {
        return false;
    }
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = start;
        while (end < text.size() && !is_separator(text[end])) {
            ++end;
        }
        std::string_view component = text.substr(start, end - start);
        // Only whole components are refused: "a/../b" fails at its second one, while "a..b" and
        // the empty component in "a//b" pass.
        if (component == "." || component == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::optional<std::filesystem::path> join_contained(const std::filesystem::path& base,
                                                    std::string_view text) {
    // This must precede the join, since operator/ drops the base when its right side is absolute.
    if (!is_contained_relative_path(text)) {
        return std::nullopt;
    }
    std::filesystem::path joined = base / path_from_name_text(text);
    joined.make_preferred();
    return joined;
}

}  // namespace kivo
