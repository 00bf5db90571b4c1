#include "platform/dir_list.h"

#include "platform/file.h"

namespace kivo {

namespace {

Status collect_files(const std::filesystem::path& folder,
                     std::vector<std::filesystem::path>& files) {
    auto entries = list_folder(folder);
    if (!entries) {
        return error(entries.error());
    }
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

Result<std::vector<std::filesystem::path>> list_files_below(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    if (Status listed = collect_files(folder, files); !listed) {
        return error(listed.error());
    }
    return files;
}

Status copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    auto source = File::open_read(from);
    if (!source) {
        return error(source.error());
    }
    auto target = File::create(to);
    if (!target) {
        return error(target.error());
    }
    char buffer[65536];
    for (;;) {
        auto got = source->read(buffer, sizeof buffer);
        if (!got) {
            return error(got.error());
        }
        if (*got == 0) {
            break;
        }
        if (Status written = target->write(buffer, *got); !written) {
            return written;
        }
    }
    return target->close();
}

}  // namespace kivo
