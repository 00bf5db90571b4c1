// Whether a typed archive folder counts as an absolute path. Both platforms'
// rules are pure text tests, so either can be checked on any machine; the
// first-run question uses the rule of the platform it runs on.
#pragma once

#include <string_view>

namespace kivo {

// Windows: "C:\x" or "C:/x" (ASCII drive letter), a UNC path "\\server\share"
// (either separator), or a device/verbatim path starting with "\\.\" or "\\?\".
// Drive-relative ("C:x") and rooted-without-drive ("\x") forms are not absolute.
bool is_absolute_windows_path(std::string_view text);

// POSIX: starts with "/".
bool is_absolute_posix_path(std::string_view text);

// The rule of the platform the program was built for.
bool is_absolute_path_for_this_platform(std::string_view text);

}  // namespace kivo
