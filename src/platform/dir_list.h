// Folder listing, tree removal, copy and the link test, done by the platform
// itself. On Windows the standard library's folder iteration and remove_all go
// through the C runtime, which stops at 260 characters and knows neither
// symbolic links nor junctions; these work on extended-length paths and never
// follow a link.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace kivo {

struct FolderEntry {
    enum class Kind { regular, directory, link, other };
    std::filesystem::path name;  // the entry's name alone
    Kind kind = Kind::other;
};

// The entries of a folder, without "." and "..", in the order the file system
// gives them. A link (a symbolic link; on Windows also a junction or any other
// name-surrogate reparse point) is Kind::link and says nothing of its target.
// Error: the OS error text.
Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);

// The regular files at any depth below a folder, in listing order;
// links are neither listed nor entered. Error: the OS error text.
Result<std::vector<std::filesystem::path>> list_files_below(const std::filesystem::path& folder);

// True when `path` itself is a link as above; false when it is anything else or
// cannot be examined.
bool is_link(const std::filesystem::path& path);

// Removes a file, a link (never its target) or a folder with everything in it;
// links found inside are removed, not entered. A path that does not exist is
// success. Error: the OS error text of the first entry that could not go.
Status delete_tree(const std::filesystem::path& path);

// Copies a regular file's bytes to `to`, replacing a file already there.
// Error: the OS error text.
Status copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kivo
