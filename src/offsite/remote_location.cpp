#include "offsite/remote_location.h"

#include <utility>

#include "platform/path_style.h"

namespace kivo {

namespace {

// rclone's rule for a remote's name: letters, digits, '_', '-', '.', '+',
// '@' and spaces, not starting with '-' or a space.
bool is_remote_name(std::string_view name) {
    if (name.empty() || name.front() == '-' || name.front() == ' ') {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == '+' ||
                        c == '@' || c == ' ';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// An absolute path by the running platform's rules: "/..." on POSIX; "C:\...",
// "C:/..." or a UNC or device path on Windows.
bool is_absolute_path_text(std::string_view text) {
    if (native_path_style() == PathStyle::Posix) {
        return text.starts_with('/');
    }
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (text.size() >= 3 &&
        ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')) &&
        text[1] == ':' && separator(text[2])) {
        return true;
    }
    return text.size() >= 2 && separator(text[0]) && separator(text[1]);
}

}  // namespace

Result<RemoteLocation> RemoteLocation::parse(std::string_view text) {
    // An absolute path first: on Windows "C:\Backups" has a colon too.
    if (!text.empty() && is_absolute_path_text(text)) {
        return RemoteLocation(std::string(text));
    }
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos && is_remote_name(text.substr(0, colon))) {
        return RemoteLocation(std::string(text));
    }
    return error("Off-site destination '" + std::string(text) +
                 "' is neither an rclone remote (name:path) nor an absolute path");
}

std::string RemoteLocation::join(std::string_view relative) const {
    std::string joined = m_text;
    if (!joined.empty() && joined.back() != '/' && joined.back() != ':' && joined.back() != '\\') {
        joined += '/';
    }
    joined += relative;
    return joined;
}

}  // namespace kivo
