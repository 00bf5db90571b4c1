#include "app/session_choice.h"

#include <string>
#include <vector>

#include "db/catalog_ops.h"

namespace kivo {

Result<ArchiveSession> session_of_repository(OpenArchive archive, const Repository& repository,
                                             std::optional<int64_t> session_id) {
    if (!session_id) {
        Result<std::optional<ArchiveSession>> latest =
            latest_archive_session(archive.catalog, repository.id);
        KIVO_TRY(latest);
        if (!latest->has_value()) {
            return error(ErrorKind::not_found,
                         "No archive history found for '" + repository.name + "'");
        }
        return **latest;
    }
    const std::string named = "Archive session " + std::to_string(*session_id);
    Result<std::optional<ArchiveSession>> found =
        find_archive_session(archive.catalog, *session_id);
    KIVO_TRY(found);
    if (!found->has_value()) {
        return error(ErrorKind::not_found, named + " not found");
    }
    if ((*found)->repo_id == repository.id) {
        return **found;
    }
    Result<std::vector<Repository>> repositories = list_repositories(archive.catalog);
    KIVO_TRY(repositories);
    for (const Repository& other : *repositories) {
        if (other.id == (*found)->repo_id) {
            return error(ErrorKind::not_found, named + " belongs to repository '" + other.name +
                                                   "', not '" + repository.name + "'");
        }
    }
    return error(ErrorKind::not_found, named + " not found");
}

}  // namespace kivo
