/*
 * Turns an extended-length Windows path back into its usual form when that form is short enough,
 * and otherwise returns it unchanged.
 */
#include "platform/extended_path_form.h"

namespace kivo {

namespace {

constexpr size_t k_classic_path_limit = 260;  // MAX_PATH, counting the closing NUL

bool has_drive_letter(std::wstring_view path) {
    return path.size() >= 3 && path[1] == L':' && path[2] == L'\\' &&
           ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

}  // namespace

// "\\?\C:\a" becomes "C:\a" and "\\?\UNC\server\share" becomes "\\server\share". Other prefixed
// forms leave `familiar` empty and so keep their prefix.
std::wstring familiar_path_form(std::wstring_view path) {
    constexpr std::wstring_view extended = L"\\\\?\\";
    constexpr std::wstring_view unc = L"UNC\\";
    std::wstring familiar;
    if (path.starts_with(extended)) {
        std::wstring_view rest = path.substr(extended.size());
        if (has_drive_letter(rest)) {
            familiar = rest;
        } else if (rest.starts_with(unc) && rest.size() > unc.size()) {
            familiar = L"\\\\";
            familiar += rest.substr(unc.size());
        }
    }
    // The limit counts the closing NUL, so 259 characters are the longest result.
    if (familiar.empty() || familiar.size() >= k_classic_path_limit) {
        return std::wstring(path);
    }
    return familiar;
}

}  // namespace kivo
