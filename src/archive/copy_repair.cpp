#include "archive/copy_repair.h"

#include "archive/backup_run.h"
#include "archive/confined_copies.h"
#include "archive/placing_journal.h"
#include "platform/fs.h"
#include "platform/name_text.h"
#include "platform/text.h"

namespace kivo {

namespace {

// True when a regular file stands at the path in the source, the last
// component not followed: a run could copy it again.
bool source_file_present(const fs::path& root, const std::string& relative_text) {
    Result<FileInfo> info =
        file_info(root / path_from_name_text(relative_text), LinkPolicy::refuse);
    return info && info->kind == FileInfo::Kind::regular;
}

}  // namespace

Result<CopyRepair> mark_copies_for_repair(const WritableArchive& archive,
                                          const Repository& repository,
                                          const std::vector<std::string>& relative_paths) {
    KIVO_TRY_ASSIGN(const ArchiveLayout layout, archive.layout(repository));
    const fs::path source_root = path_from_text(repository.path);
    CopyRepair repair;
    PathSet in_doubt;
    for (const std::string& text : relative_paths) {
        if (source_file_present(source_root, text)) {
            in_doubt.insert(text);
        } else {
            repair.source_gone.push_back(text);
        }
    }
    if (in_doubt.empty()) {
        return repair;
    }
    // What a stopped run left in doubt stays in doubt.
    KIVO_TRY_ASSIGN(PathSet journal, read_placing_journal(layout));
    repair.marked = in_doubt.size();
    in_doubt.merge(journal);
    // Every copy may be missing, and the folders with them.
    clear_foreign_folder_entry(layout.folder());
    KIVO_TRY(make_private_folder(layout.folder()));
    clear_foreign_folder_entry(layout.versions_folder());
    KIVO_TRY(make_copy_folder(layout, layout.versions_folder()));
    KIVO_TRY(write_placing_journal(layout, in_doubt));
    return repair;
}

}  // namespace kivo
