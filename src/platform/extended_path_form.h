// How Windows writes a path it hands back in the extended-length form
// ("\\?\C:\..." from GetFinalPathNameByHandleW) for people to read. Portable,
// so the rules are tested on every platform.
#pragma once

#include <string>
#include <string_view>

namespace kivo {

// The familiar form of an extended-length path: "\\?\C:\x" becomes "C:\x" and
// "\\?\UNC\server\share\x" becomes "\\server\share\x", but only when the result
// stays within the classic 260-character limit, where every Windows program
// can use it. Longer paths, volume GUID paths and anything else come back as
// they were.
std::wstring familiar_path_form(std::wstring_view path);

}  // namespace kivo
