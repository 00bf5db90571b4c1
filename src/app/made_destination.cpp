#include "app/made_destination.h"

#include <system_error>

#include "platform/dir_list.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace kivo {

namespace {

enum class Walk { check, remove };

// True when everything below `folder` is a folder: no file, no link. With
// Walk::remove each folder is removed after what is below it, each only while
// empty, so that anything that arrived meanwhile stays.
bool only_folders(const fs::path& folder, Walk walk) {
    Result<std::vector<FolderEntry>> entries = list_folder(folder);
    if (!entries) {
        return false;
    }
    for (const FolderEntry& entry : *entries) {
        if (entry.kind != FolderEntry::Kind::directory ||
            !only_folders(folder / entry.name, walk)) {
            return false;
        }
    }
    return walk == Walk::check || remove_entry(folder).ok();
}

}  // namespace

MadeDestination::MadeDestination(const std::string& destination) {
    std::error_code failed;
    fs::path folder = fs::absolute(path_from_text(destination), failed).lexically_normal();
    if (failed) {
        return;
    }
    if (!folder.has_filename() && folder.has_relative_path()) {
        folder = folder.parent_path();  // "dest/" names "dest"
    }
    while (folder.has_relative_path() && is_absent(folder)) {
        m_missing.push_back(folder);
        folder = folder.parent_path();
    }
}

void MadeDestination::remove_if_left_empty() const {
    for (const fs::path& folder : m_missing) {
        if (is_absent(folder)) {
            continue;  // the restore stopped before it made this one
        }
        if (!only_folders(folder, Walk::check) || !only_folders(folder, Walk::remove)) {
            return;
        }
    }
}

}  // namespace kivo
