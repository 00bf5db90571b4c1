#include "archive/archive_tree.h"

#include <vector>

#include "platform/dir_list.h"
#include "platform/fs.h"

namespace kivo {

namespace {

bool is_os_litter(const fs::path& name) {
    return name == ".DS_Store" || name == "Thumbs.db";
}

// The second way in: a copy under a temporary name in the target folder, which
// is then renamed over the target.
Status copy_then_replace(const fs::path& staged, const fs::path& target) {
    fs::path temp = sibling_temp_path(target);
    if (Status copied = copy_file_replacing(staged, temp); !copied) {
        // The copy's own error is the one to report, not the clean-up's.
        (void)delete_tree(temp);
        return copied;
    }
    Status replaced = replace_file(temp, target);
    if (!replaced) {
        (void)remove_entry(temp);
        return replaced;
    }
    (void)delete_tree(staged);
    return {};
}

}  // namespace

Status place_staged_file(const fs::path& staged, const fs::path& target) {
    if (replace_file(staged, target)) {
        return {};
    }
    return copy_then_replace(staged, target);
}

bool is_effectively_empty(const fs::path& folder) {
    // A listing that failed, even part-way, is not a complete answer.
    auto entries = list_folder(folder);
    if (!entries) {
        return false;
    }
    for (const FolderEntry& entry : *entries) {
        if (entry.kind == FolderEntry::Kind::link) {
            return false;
        }
        if (entry.kind == FolderEntry::Kind::directory) {
            if (!is_effectively_empty(folder / entry.name)) {
                return false;
            }
            continue;
        }
        if (!is_os_litter(entry.name)) {
            return false;
        }
    }
    return true;
}

void prune_empty_dirs(const fs::path& folder, const fs::path& root) {
    Result<FileInfo> info = file_info(folder, LinkPolicy::refuse);
    if (!info || info->kind != FileInfo::Kind::directory) {
        return;
    }
    std::vector<fs::path> children;
    if (auto entries = list_folder(folder)) {
        for (const FolderEntry& entry : *entries) {
            if (entry.kind == FolderEntry::Kind::directory) {
                children.push_back(folder / entry.name);
            }
        }
    }
    for (const fs::path& child : children) {
        prune_empty_dirs(child, root);
    }
    if (folder != root && is_effectively_empty(folder)) {
        (void)delete_tree(folder);
    }
}

Status remove_tree(const fs::path& folder) {
    return delete_tree(folder);
}

}  // namespace kivo
