// Windows only: the extended-length form of a path ("\\?\C:\..." or
// "\\?\UNC\server\share\..."), which the Win32 file functions take past 260
// characters whatever the system's long-path setting.
#pragma once

#include <filesystem>
#include <string>

namespace kivo {

// The absolute, normalised extended-length form; a path already in that form
// (or a device path such as "\\.\pipe\x") is returned as it is.
std::wstring extended_length_path(const std::filesystem::path& path);

}  // namespace kivo
