/*
 * Judges the patterns from the catalog's file records alone, opening no archived file, and lets an
 * unknown session or another repository's pass on to the restore.
 */
#include "app/restore_selection.h"

#include <optional>
#include <string>

#include "db/catalog_ops.h"

namespace kivo {

Status check_restore_selection(OpenArchive archive, const Repository& repository,
                               int64_t session_id, const IncludeExclude& selection) {
    if (selection.empty()) {
        return {};
    }
    Result<std::optional<ArchiveSession>> session =
        find_archive_session(archive.catalog, session_id);
    KIVO_TRY(session);
    if (!*session || (*session)->repo_id != repository.id) {
        return {};
    }
    // Turns true at the first record kept and stays so; later records are still visited, but the
    // || skips matching them.
    bool kept = false;
    // Records the catalog cannot give are the restore's to name.
    KIVO_TRY(visit_readable_file_records(
        archive.catalog, session_id,
        [&](const FileRecord& record) { kept = kept || selection.keeps(record.relative_path); },
        [](const UnreadableRecord&) {}));
    // A session with no readable record also ends here, since nothing set the flag.
    if (!kept) {
        return error(ErrorKind::not_found, "No file in session " + std::to_string(session_id) +
                                               " of '" + repository.name +
                                               "' matches the given --include and --exclude "
                                               "patterns; nothing was restored");
    }
    return {};
}

}  // namespace kivo
