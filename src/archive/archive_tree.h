// The repository archive folder as a tree on disk: putting staged copies in
// place and clearing away folders that no longer hold anything worth keeping.
#pragma once

#include <filesystem>

#include "platform/result.h"

namespace kivo {

// Moves `staged` to `target` (whose folder exists), replacing an older copy
// there in one step, so a reader sees the old or the new copy, never a mix.
// Where the rename cannot be done (another file system), copies to a temporary
// name beside `target` and renames that. Error: the OS error text.
Status place_staged_file(const std::filesystem::path& staged, const std::filesystem::path& target);

// True when the folder holds nothing but ".DS_Store" and "Thumbs.db" files and
// folders that are themselves effectively empty. A folder that cannot be listed
// is not effectively empty; entries that cannot be read are passed over. Links
// are not followed and count as content.
bool is_effectively_empty(const std::filesystem::path& folder);

// Deletes, children first, every effectively empty folder below `folder`, and
// `folder` itself unless it is `root`. Failures are ignored.
void prune_empty_dirs(const std::filesystem::path& folder, const std::filesystem::path& root);

// Deletes `folder` with everything in it. Error: the OS error text.
Status remove_tree(const std::filesystem::path& folder);

}  // namespace kivo
