// Local-only file discovery: the files of a repository folder that git does not
// track and that no exclusion pattern excludes.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/result.h"

namespace kivo {

// The relative paths (to the canonical repository root) of every file to
// archive, in walk order. Writes the default .kivo.ignore when it is missing.
Result<std::vector<std::filesystem::path>> discover_local_files(
    const std::string& repository_path, const std::vector<std::string>& global_patterns);

// The paths `git ls-files -c -d -m` prints when run in `folder` (relative to it,
// '/' between components), decoded lossily and trimmed. Error: "Failed to
// execute git command: {e}" or "git ls-files failed: {stderr}".
Result<std::unordered_set<std::string>> list_tracked_files(const std::filesystem::path& folder);

}  // namespace kivo
