// The guard for relative paths read back from the catalog. The catalog is a
// file anyone can edit, so a stored path is joined to a folder only after it is
// shown to stay inside that folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/path_style.h"

namespace kivo {

// True when `text` cannot leave the folder it is joined to, by the rules of the
// given platform. Everywhere: not empty, no NUL, no leading separator, no
// component "." or "..". POSIX: only '/' separates; '\' and ':' are ordinary
// characters. Windows: '/' and '\' separate, and a ':' anywhere (a drive start
// or an alternate stream) is refused. So a path the backup took from this
// platform's file names is accepted by this platform's restore.
bool is_contained_relative_path(std::string_view text, PathStyle style = native_path_style());

// `base` joined with `text` (platform separators), or none when `text` fails
// is_contained_relative_path for this platform.
std::optional<std::filesystem::path> join_contained(const std::filesystem::path& base,
                                                    std::string_view text);

}  // namespace kivo
