#include "app/restore_session.h"

#include <memory>
#include <utility>

#include "app/restore_destination.h"

namespace kivo {

RestoreReport restore_session(OpenArchive archive, const Repository& repository, int64_t session_id,
                              const std::string& destination, const PasswordOptions& passwords,
                              Frontend& frontend) {
    RestoreReport report;
    if (Status outside = check_restore_destination(destination, archive.config.target_dir);
        !outside) {
        report.stop = RestoreStop::Destination;
        report.error = outside.error();
        report.error_kind = outside.kind();
        return report;
    }
    Result<std::optional<std::string>> password =
        find_password(repository, passwords, frontend, PasswordUse::Restore);
    if (!password) {
        report.stop = RestoreStop::PasswordLookup;
        report.error = password.error();
        report.error_kind = password.kind();
        return report;
    }
    if (repository.encrypt && !password->has_value()) {
        report.stop = RestoreStop::MissingPassword;
        return report;
    }

    const auto started = std::chrono::steady_clock::now();
    Result<RestoreOutcome> restored = [&] {
        std::unique_ptr<ProgressDisplay> progress = frontend.show_progress(repository);
        return restore_archive(repository, session_id, destination, archive.folder(),
                               archive.catalog, *password, progress->sink());
    }();
    report.elapsed = std::chrono::steady_clock::now() - started;
    if (!restored) {
        report.stop = RestoreStop::Restore;
        report.error = restored.error();
        report.error_kind = restored.kind();
        return report;
    }
    report.outcome = std::move(restored).value();
    return report;
}

}  // namespace kivo
