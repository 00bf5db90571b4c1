/*
 * Collects the records of one session that the patterns choose, together with the git summary kept
 * for it. The patterns are parsed before the session is looked up, so a bad pattern is reported
 * first.
 */
#include "app/list_files.h"

#include "archive/git_state_store.h"

#include <utility>

#include "app/session_choice.h"
#include "archive/path_selection.h"
#include "db/catalog_ops.h"

namespace kivo {

Result<SessionFiles> list_session_files(OpenArchive archive, const Repository& repository,
                                        std::optional<int64_t> session_id,
                                        const std::vector<std::string>& patterns) {
    Result<PathSelection> selection = PathSelection::from_patterns(patterns);
    KIVO_TRY(selection);
    Result<ArchiveSession> session = chosen_session(archive, repository, session_id);
    KIVO_TRY(session);
    SessionFiles listed{std::move(session).value(), {}, {}};
    // This part is read from the repository's git state folder in the archive, by session id, and
    // not from the catalog.
    listed.git =
        GitStateStore(archive.folder().git_state_folder(repository.name), repository.encrypt)
            .read_summary(listed.session.id);
    KIVO_TRY(visit_file_records_by_path(
        archive.catalog, listed.session.id, [&](const FileRecord& record) {
            // No patterns means every record, so selects is asked only when there is a pattern.
            if (selection->empty() || selection->selects(record.relative_path)) {
                listed.files.push_back(record);
            }
        }));
    return listed;
}

std::optional<std::string> no_match_text(const Repository& repository, const SessionFiles& listed,
                                         const std::vector<std::string>& patterns) {
    // An empty listing without patterns is a session without files, not a failed match, so it gets
    // no message.
    if (patterns.empty() || !listed.files.empty()) {
        return std::nullopt;
    }
    return "No file in session " + std::to_string(listed.session.id) + " of '" + repository.name +
           "' matches the given patterns";
}

}  // namespace kivo
