// What a folder listing says is at a path: the platform's own listing, which
// also works where the standard library cannot look (Windows paths past 260
// characters) and never follows a link.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/dir_list.h"

namespace kivo::test {

// The kind of the entry at `path` in its parent's listing; none when the
// parent lists no such name or cannot be listed.
std::optional<FolderEntry::Kind> kind_at(const std::filesystem::path& path);

}  // namespace kivo::test
