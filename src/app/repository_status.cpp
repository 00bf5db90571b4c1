#include "app/repository_status.h"

#include "db/catalog_ops.h"

namespace kivo {

StatusReport repository_status(OpenArchive archive, const std::vector<Repository>& repositories) {
    StatusReport report;
    report.repositories.reserve(repositories.size());
    for (const Repository& repository : repositories) {
        Result<std::optional<ArchiveSession>> latest =
            latest_archive_session(archive.catalog, repository.id);
        if (!latest) {
            report.stopped = std::move(latest).take_error();
            break;
        }
        report.repositories.push_back({repository, std::move(latest).value()});
    }
    return report;
}

}  // namespace kivo
