#include "app/verify_repository.h"

#include <memory>
#include <utility>

#include "app/session_lookup.h"
#include "db/catalog_ops.h"

namespace kivo {

Result<VerifyReport> verify_repository_session(OpenArchive archive, const Repository& repository,
                                               std::optional<int64_t> session_id,
                                               const std::optional<std::string>& password,
                                               Frontend& frontend, bool all_sessions) {
    if (all_sessions) {
        Result<VerifyOutcome> outcome = [&] {
            std::unique_ptr<ProgressDisplay> progress = frontend.show_progress(repository);
            return verify_sessions(repository, archive.folder(), archive.catalog, password,
                                   progress->sink());
        }();
        KIVO_TRY(outcome);
        const int64_t newest = outcome->sessions.front();
        return VerifyReport{newest, std::move(outcome).value()};
    }
    if (session_id) {
        KIVO_TRY(session_of_repository(archive.catalog, repository, *session_id));
    } else {
        Result<std::optional<ArchiveSession>> latest =
            latest_archive_session(archive.catalog, repository.id);
        KIVO_TRY(latest);
        if (!latest->has_value()) {
            return error("No archive history found for '" + repository.name + "'");
        }
        session_id = (*latest)->id;
    }
    Result<VerifyOutcome> outcome = [&] {
        std::unique_ptr<ProgressDisplay> progress = frontend.show_progress(repository);
        return verify_session(repository, *session_id, archive.folder(), archive.catalog, password,
                              progress->sink());
    }();
    KIVO_TRY(outcome);
    return VerifyReport{*session_id, std::move(outcome).value()};
}

Result<CopyRepair> repair_verified_copies(const WritableArchive& archive,
                                          const Repository& repository,
                                          const VerifyReport& report) {
    return mark_copies_for_repair(archive, repository, report.outcome.failed_paths);
}

}  // namespace kivo
