#include "main/absolute_path.h"

#include "platform/path_style.h"

namespace kivo {

namespace {

bool is_windows_separator(char c) {
    return c == '\\' || c == '/';
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Length of the path component starting at `from`: up to the next separator or the end.
size_t component_length(std::string_view text, size_t from) {
    size_t end = from;
    while (end < text.size() && !is_windows_separator(text[end])) {
        ++end;
    }
    return end - from;
}

}  // namespace

bool is_absolute_windows_path(std::string_view text) {
    if (text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' &&
        is_windows_separator(text[2])) {
        return true;
    }
    // Device and verbatim paths are only recognised with backslashes.
    if (text.starts_with("\\\\?\\") || text.starts_with("\\\\.\\")) {
        return true;
    }
    if (text.size() < 2 || !is_windows_separator(text[0]) || !is_windows_separator(text[1])) {
        return false;
    }
    size_t server = component_length(text, 2);
    if (server == 0) {
        return false;
    }
    size_t share_start = 2 + server + 1;  // past the separator after the server
    if (share_start > text.size()) {
        return false;
    }
    return component_length(text, share_start) > 0;
}

bool is_absolute_posix_path(std::string_view text) {
    return text.starts_with('/');
}

bool is_absolute_path_for_this_platform(std::string_view text) {
    return native_path_style() == PathStyle::Windows ? is_absolute_windows_path(text)
                                                     : is_absolute_posix_path(text);
}

}  // namespace kivo
