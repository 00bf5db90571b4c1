/*
 * Builds the status list with one catalog query per repository and, only where that finds a
 * session, a read of the session's git summary from the archive folder.
 */
#include "app/repository_status.h"

#include "archive/git_state_store.h"
#include "db/catalog_ops.h"

namespace kivo {

StatusReport repository_status(OpenArchive archive, const std::vector<Repository>& repositories) {
    StatusReport report;
    report.repositories.reserve(repositories.size());
    for (const Repository& repository : repositories) {
        Result<std::optional<ArchiveSession>> latest =
            latest_archive_session(archive.catalog, repository.id);
        if (!latest) {
            // Entries gathered so far stay in the report beside the error: if the second of three
            // repositories fails, one entry is returned.
            report.stopped = std::move(latest).take_error();
            break;
        }
        RepositoryStatus status{repository, std::move(latest).value(), {}};
        if (status.latest) {
            status.git = GitStateStore(archive.folder().git_state_folder(repository.name),
                                       repository.encrypt)
                             .read_summary(status.latest->id);
        }
        report.repositories.push_back(std::move(status));
    }
    return report;
}

}  // namespace kivo
