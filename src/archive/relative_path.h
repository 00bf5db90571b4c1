// The guard for relative paths read back from the catalog. The catalog is a
// file anyone can edit, so a stored path is joined to a folder only after it is
// shown to stay inside that folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kivo {

// True when `text` cannot leave the folder it is joined to: it is not empty,
// has no root or drive, and no component is "." or "..". Both '/' and '\'
// separate components, since a catalog may have been written on Windows.
bool is_contained_relative_path(std::string_view text);

// `base` joined with `text` (platform separators), or none when `text` fails
// is_contained_relative_path.
std::optional<std::filesystem::path> join_contained(const std::filesystem::path& base,
                                                    std::string_view text);

}  // namespace kivo
