#include "archive/archive_tree.h"

#include <system_error>
#include <vector>

#include "platform/fs.h"
#include "platform/os_error.h"

namespace kivo {

namespace {

bool is_os_litter(const fs::path& name) {
    return name == ".DS_Store" || name == "Thumbs.db";
}

// The second way in: a copy under a temporary name in the target folder, which
// is then renamed over the target.
Status copy_then_replace(const fs::path& staged, const fs::path& target) {
    fs::path temp = sibling_temp_path(target);
    std::error_code ec;
    fs::copy_file(staged, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        // The copy's own error is the one to report, not the clean-up's.
        std::string failure = os_error_text(ec);
        std::error_code ignored;
        fs::remove(temp, ignored);
        return error(failure);
    }
    Status replaced = replace_file(temp, target);
    if (!replaced) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return replaced;
    }
    fs::remove(staged, ec);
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
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return false;
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code entry_ec;
        fs::file_status status = entry.symlink_status(entry_ec);
        if (entry_ec) {
            continue;
        }
        if (fs::is_symlink(status) || is_link_entry(entry)) {
            return false;
        }
        if (fs::is_directory(status)) {
            if (!is_effectively_empty(entry.path())) {
                return false;
            }
            continue;
        }
        if (!is_os_litter(entry.path().filename())) {
            return false;
        }
    }
    // A listing that broke off part-way is not a complete answer.
    return !ec;
}

void prune_empty_dirs(const fs::path& folder, const fs::path& root) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(folder, ec);
    if (ec || !fs::is_directory(status)) {
        return;
    }
    std::vector<fs::path> children;
    fs::directory_iterator it(folder, ec);
    if (!ec) {
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) {
                break;
            }
            std::error_code entry_ec;
            if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec) && !is_link_entry(*it)) {
                children.push_back(it->path());
            }
        }
    }
    for (const fs::path& child : children) {
        prune_empty_dirs(child, root);
    }
    if (folder != root && is_effectively_empty(folder)) {
        fs::remove_all(folder, ec);
    }
}

Status remove_tree(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) {
        return error(os_error_text(ec));
    }
    return {};
}

}  // namespace kivo
