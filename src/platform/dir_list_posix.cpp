/*
 * Lists folders, tests for links and deletes trees with POSIX calls. Entries are examined with
 * lstat, never stat, so a link is seen as itself and not as its target. delete_tree recurses over
 * what list_folder returns, emptying each folder before removing it.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dir_list.h"
#include "platform/os_error.h"

namespace kivo {

namespace {

// Closes the folder on each way out of list_folder. It must not be copied, since both copies would
// close the same DIR.
struct OpenFolder {
    DIR* value = nullptr;
    ~OpenFolder() {
        if (value != nullptr) {
            closedir(value);
        }
    }
};

FolderEntry::Kind kind_of_mode(mode_t mode) {
    if (S_ISLNK(mode)) {
        return FolderEntry::Kind::link;
    }
    if (S_ISDIR(mode)) {
        return FolderEntry::Kind::directory;
    }
    if (S_ISREG(mode)) {
        return FolderEntry::Kind::regular;
    }
    return FolderEntry::Kind::other;
}

// The kind from the listing where the file system gives it, else from lstat.
FolderEntry::Kind kind_of_entry(const std::filesystem::path& folder, const dirent& entry) {
    switch (entry.d_type) {
        case DT_LNK:
            return FolderEntry::Kind::link;
        case DT_DIR:
            return FolderEntry::Kind::directory;
        case DT_REG:
            return FolderEntry::Kind::regular;
        // Some file systems do not fill in the type; only then is the extra lstat below made.
        case DT_UNKNOWN:
            break;
        default:
            return FolderEntry::Kind::other;
    }
    struct stat info {};
    // An entry that cannot be examined, for example because it has just vanished, becomes `other`
    // instead of failing the listing.
    if (lstat((folder / entry.d_name).c_str(), &info) != 0) {
        return FolderEntry::Kind::other;
    }
    return kind_of_mode(info.st_mode);
}

}  // namespace

Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder) {
    OpenFolder open;
    open.value = opendir(folder.c_str());
    if (open.value == nullptr) {
        return error(last_os_error_text());
    }
    std::vector<FolderEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared on each round because the lstat in kind_of_entry may have set it.
        errno = 0;
        const dirent* entry = readdir(open.value);
        if (entry == nullptr) {
            if (errno != 0) {
                return error(last_os_error_text());
            }
            return entries;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        entries.push_back({entry->d_name, kind_of_entry(folder, *entry)});
    }
}

bool is_link(const std::filesystem::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

Status delete_tree(const std::filesystem::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? Status{} : error(last_os_error_text());
    }
    // A link to a folder is not S_ISDIR under lstat, so it is unlinked here and its target is left
    // alone.
    if (!S_ISDIR(info.st_mode)) {
        // ENOENT here, and at rmdir below, means that something else removed the entry after the
        // lstat, which is as good as success.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            return error(last_os_error_text());
        }
        return {};
    }
    // The listing is complete and its DIR closed before the deletions start, so deep trees do not
    // pile up open folders and nothing is removed under a running readdir.
    auto entries = list_folder(path);
    KIVO_TRY(entries);
    for (const FolderEntry& entry : *entries) {
        if (Status removed = delete_tree(path / entry.name); !removed) {
            return removed;
        }
    }
    if (rmdir(path.c_str()) != 0 && errno != ENOENT) {
        return error(last_os_error_text());
    }
    return {};
}

}  // namespace kivo
