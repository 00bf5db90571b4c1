#include "app/find_files.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "archive/path_selection.h"
#include "db/catalog_ops.h"

namespace kivo {

namespace {

struct OwnedSession {
    const Repository* repository;
    ArchiveSession session;
};

}  // namespace

Result<std::vector<FoundFile>> find_files(OpenArchive archive,
                                          const std::vector<Repository>& repositories,
                                          const std::vector<std::string>& patterns) {
    Result<PathSelection> selection = PathSelection::from_patterns(patterns);
    KIVO_TRY(selection);
    std::unordered_map<int64_t, OwnedSession> sessions;
    for (const Repository& repository : repositories) {
        Result<std::vector<ArchiveSession>> listed =
            list_archive_sessions(archive.catalog, repository.id);
        KIVO_TRY(listed);
        for (ArchiveSession& session : *listed) {
            const int64_t id = session.id;
            sessions.emplace(id, OwnedSession{&repository, std::move(session)});
        }
    }

    // The paths first, each matched once; then the records of the chosen ones.
    std::vector<std::string> chosen;
    KIVO_TRY(visit_recorded_paths(archive.catalog, [&](const std::string& path) {
        if (selection->selects(path)) {
            chosen.push_back(path);
        }
    }));
    std::vector<FoundFile> found;
    for (const std::string& path : chosen) {
        KIVO_TRY(visit_holders_of_path(archive.catalog, path, [&](const PathHolder& holder) {
            auto owner = sessions.find(holder.archive_id);
            if (owner != sessions.end()) {
                found.push_back({owner->second.repository->name, owner->second.session, path,
                                 holder.file_size});
            }
        }));
    }
    std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) {
        return a.session.id != b.session.id ? a.session.id > b.session.id : a.path < b.path;
    });
    return found;
}

}  // namespace kivo
