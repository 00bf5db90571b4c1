/*
 * Builds the recursive file listing and the file copy on top of list_folder and File, so the same
 * code serves each platform.
 */
#include "platform/dir_list.h"

#include "platform/file.h"

namespace kivo {

namespace {

// Appends to the caller's `files` depth first, so one vector serves the whole recursion. Links and
// other kinds are passed over, which also keeps a link to a parent folder from causing an endless
// descent.
Status collect_files(const std::filesystem::path& folder,
                     std::vector<std::filesystem::path>& files) {
    auto entries = list_folder(folder);
    KIVO_TRY(entries);
    for (const FolderEntry& entry : *entries) {
        if (entry.kind == FolderEntry::Kind::regular) {
            files.push_back(folder / entry.name);
        } else if (entry.kind == FolderEntry::Kind::directory) {
            if (Status listed = collect_files(folder / entry.name, files); !listed) {
                return listed;
            }
        }
    }
    return {};
}

}  // namespace

// The paths begin with `folder` as given: "a" holding b/c.txt yields "a/b/c.txt". One unreadable
// subfolder fails the whole listing.
Result<std::vector<std::filesystem::path>> list_files_below(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    KIVO_TRY(collect_files(folder, files));
    return files;
}

Status copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    auto source = File::open_read(from);
    KIVO_TRY(source);
    auto target = File::create(to);
    KIVO_TRY(target);
    char buffer[65536];
    for (;;) {
        auto got = source->read(buffer, sizeof buffer);
        KIVO_TRY(got);
        // A read of zero bytes marks the end of the file, so an empty source still leaves an empty
        // target.
        if (*got == 0) {
            break;
        }
        if (Status written = target->write(buffer, *got); !written) {
            return written;
        }
    }
    // The result of closing is the result of the copy, so an error that shows up only then is not
    // lost.
    return target->close();
}

}  // namespace kivo
