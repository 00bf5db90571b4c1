// Local-only file discovery: the files of a repository folder that git does not
// track and that no exclusion pattern excludes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace kivo {

// The relative paths (to the canonical repository root) of every file to
// archive, in walk order. Writes the default .kivo.ignore when it is missing.
Result<std::vector<std::filesystem::path>> discover_local_files(
    const std::string& repository_path, const std::vector<std::string>& global_patterns);

}  // namespace kivo
