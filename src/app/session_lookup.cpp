#include "app/session_lookup.h"

#include <optional>
#include <string>
#include <vector>

#include "db/catalog_ops.h"
#include "db/session_ids.h"

namespace kivo {

namespace {

std::string session_named(int64_t session_id) {
    return "Archive session " + std::to_string(session_id);
}

std::string sessions_hint(const Repository* repository, const char* what) {
    return std::string(" 'kivo sessions") +
           (repository ? " --repo " + repository->name : std::string()) + "' lists " + what + ".";
}

// Why no session has this id now: never handed out, or dropped since. Ids
// rise and are never used again, so an id up to the highest one handed out
// was a session once.
Result<std::string> missing_session(Catalog& catalog, const Repository* repository,
                                    int64_t session_id) {
    Result<int64_t> highest = highest_session_id_issued(catalog);
    KIVO_TRY(highest);
    const std::string named = session_named(session_id);
    if (session_id < 1 || session_id > *highest) {
        return named + " does not exist." + sessions_hint(repository, "the sessions kept");
    }
    if (repository == nullptr) {
        return named +
               " was dropped from the catalog (one-way repositories keep only their newest "
               "session)." +
               sessions_hint(nullptr, "the sessions kept");
    }
    // A one-way run drops every session older than its own: an id below the
    // newest one is what such a run dropped (or another repository's).
    if (repository->one_way_sync) {
        Result<std::optional<ArchiveSession>> newest =
            latest_archive_session(catalog, repository->id);
        KIVO_TRY(newest);
        if (*newest && session_id < (*newest)->id) {
            return named + " was dropped: '" + repository->name +
                   "' is a one-way repository, which keeps only its newest session." +
                   sessions_hint(repository, "it");
        }
    }
    return named + " was dropped from the catalog." +
           sessions_hint(repository, "the sessions kept");
}

}  // namespace

Result<ArchiveSession> session_of_repository(Catalog& catalog, const Repository& repository,
                                             int64_t session_id) {
    Result<std::optional<ArchiveSession>> found = find_archive_session(catalog, session_id);
    KIVO_TRY(found);
    if (!*found) {
        Result<std::string> why = missing_session(catalog, &repository, session_id);
        KIVO_TRY(why);
        return error(ErrorKind::not_found, *why);
    }
    if ((*found)->repo_id == repository.id) {
        return **found;
    }
    Result<std::vector<Repository>> listed = list_repositories(catalog);
    KIVO_TRY(listed);
    for (const Repository& other : *listed) {
        if (other.id == (*found)->repo_id) {
            return error(ErrorKind::not_found, session_named(session_id) +
                                                   " belongs to repository '" + other.name +
                                                   "', not to '" + repository.name + "'.");
        }
    }
    // A row whose repository is gone cannot stay with foreign keys enforced.
    return error(ErrorKind::not_found,
                 session_named(session_id) + " belongs to no registered repository.");
}

Result<ArchiveSession> existing_session(Catalog& catalog, int64_t session_id) {
    Result<std::optional<ArchiveSession>> found = find_archive_session(catalog, session_id);
    KIVO_TRY(found);
    if (*found) {
        return **found;
    }
    Result<std::string> why = missing_session(catalog, nullptr, session_id);
    KIVO_TRY(why);
    return error(ErrorKind::not_found, *why);
}

}  // namespace kivo
