#include "app/list_files.h"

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
    SessionFiles listed{std::move(session).value(), {}};
    KIVO_TRY(visit_file_records_by_path(
        archive.catalog, listed.session.id, [&](const FileRecord& record) {
            if (selection->empty() || selection->selects(record.relative_path)) {
                listed.files.push_back(record);
            }
        }));
    if (!selection->empty() && listed.files.empty()) {
        return error(ErrorKind::not_found, "No file in session " +
                                               std::to_string(listed.session.id) + " of '" +
                                               repository.name + "' matches the given patterns");
    }
    return listed;
}

}  // namespace kivo
