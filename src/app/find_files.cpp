/*
 * Looks up matching paths one repository at a time and joins them with the sessions that hold
 * them. Sessions are kept in a map by id, the recorded paths are narrowed to the chosen ones, and
 * the holders of those are turned into results. One sort at the end puts the hits of all
 * repositories in a common order.
 */
#include "app/find_files.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "archive/path_selection.h"
#include "db/catalog_ops.h"

namespace kivo {

Result<std::vector<FoundFile>> find_files(OpenArchive archive,
                                          const std::vector<Repository>& repositories,
                                          const std::vector<std::string>& patterns) {
    Result<PathSelection> selection = PathSelection::from_patterns(patterns);
    KIVO_TRY(selection);
    std::vector<FoundFile> found;
    for (const Repository& repository : repositories) {
        Result<std::vector<ArchiveSession>> listed =
            list_archive_sessions(archive.catalog, repository.id);
        KIVO_TRY(listed);
        std::unordered_map<int64_t, ArchiveSession> sessions;
        std::vector<int64_t> session_ids;
        for (ArchiveSession& session : *listed) {
            // Copied out first, because the session itself is moved into the map below.
            const int64_t id = session.id;
            session_ids.push_back(id);
            sessions.emplace(id, std::move(session));
        }
        // The paths first (in path order), each matched once; then the records
        // of the chosen ones.
        std::vector<std::string> chosen;
        KIVO_TRY(visit_recorded_paths(archive.catalog, repository.id, [&](const std::string& path) {
            if (selection->selects(path)) {
                chosen.push_back(path);
            }
        }));
        KIVO_TRY(visit_holders_of_paths(
            archive.catalog, session_ids, chosen, [&](const PathHolder& holder) {
                // holder.path is an index into chosen and holder.archive_id a key of sessions, so
                // neither container may change during this visit.
                found.push_back({repository.name, sessions.at(holder.archive_id),
                                 chosen[holder.path], holder.file_size});
            }));
    }
    // A higher session id counts as newer, across repositories too: hits of session 7 come before
    // those of session 5, and hits within session 7 go by path.
    std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) {
        return a.session.id != b.session.id ? a.session.id > b.session.id : a.path < b.path;
    });
    return found;
}

}  // namespace kivo
