#include "archive/relative_path.h"

#include "platform/text.h"

namespace kivo {

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// "C:" or "C:name": a drive-relative or drive-absolute start on Windows.
bool starts_with_drive(std::string_view text) {
    if (text.size() < 2 || text[1] != ':') {
        return false;
    }
    char letter = text[0];
    return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

}  // namespace

bool is_contained_relative_path(std::string_view text) {
    if (text.empty() || is_separator(text.front()) || starts_with_drive(text)) {
        return false;
    }
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = start;
        while (end < text.size() && !is_separator(text[end])) {
            ++end;
        }
        std::string_view component = text.substr(start, end - start);
        if (component == "." || component == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::optional<std::filesystem::path> join_contained(const std::filesystem::path& base,
                                                    std::string_view text) {
    if (!is_contained_relative_path(text)) {
        return std::nullopt;
    }
    std::filesystem::path joined = base / path_from_text(text);
    joined.make_preferred();
    return joined;
}

}  // namespace kivo
