/*
 * Runs the check of one session or of every kept session under a progress display, and passes the
 * paths that failed on to be marked for repair.
 */
#include "app/verify_repository.h"

#include <memory>
#include <utility>

namespace kivo {

Result<VerifyReport> verify_repository_session(OpenArchive archive, const Repository& repository,
                                               std::optional<int64_t> session_id,
                                               const std::optional<std::string>& password,
                                               Frontend& frontend) {
    // Held until the function returns, because the check reports through its sink.
    std::unique_ptr<ProgressDisplay> progress = frontend.show_progress(repository);
    if (!session_id) {
        Result<VerifyOutcome> outcome = verify_sessions(
            repository, archive.folder(), archive.catalog, password, progress->sink());
        KIVO_TRY(outcome);
        // Read before the outcome is moved into the report. front() needs at least one session in
        // the list, and the first is reported as the newest.
        const int64_t newest = outcome->sessions.front();
        return VerifyReport{newest, std::move(outcome).value()};
    }
    Result<VerifyOutcome> outcome = verify_session(repository, *session_id, archive.folder(),
                                                   archive.catalog, password, progress->sink());
    KIVO_TRY(outcome);
    return VerifyReport{*session_id, std::move(outcome).value()};
}

Result<CopyRepair> repair_verified_copies(const WritableArchive& archive,
                                          const Repository& repository,
                                          const VerifyReport& report) {
    // Only the failed paths are handed on; copies that passed are not marked.
    return mark_copies_for_repair(archive, repository, report.outcome.failed_paths);
}

}  // namespace kivo
