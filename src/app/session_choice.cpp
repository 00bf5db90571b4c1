/*
 * Turns an optional id into one session, leaving the check that a given id belongs to the
 * repository to session_of_repository.
 */
#include "app/session_choice.h"

#include "app/session_lookup.h"
#include "db/catalog_ops.h"

namespace kivo {

Result<ArchiveSession> chosen_session(OpenArchive archive, const Repository& repository,
                                      std::optional<int64_t> session_id) {
    if (session_id) {
        return session_of_repository(archive.catalog, repository, *session_id);
    }
    Result<std::optional<ArchiveSession>> latest =
        latest_archive_session(archive.catalog, repository.id);
    KIVO_TRY(latest);
    // A query that succeeds can still find no session, so this is tested apart from the catalog's
    // errors.
    if (!latest->has_value()) {
        return error(ErrorKind::not_found,
                     "No archive history found for '" + repository.name + "'");
    }
    return **latest;
}

}  // namespace kivo
