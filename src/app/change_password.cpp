/*
 * Runs one password change from lookup to report. The current and the new password are both
 * settled before change_password touches the archive, so a missing or empty one ends the run with
 * nothing changed. Only after that call succeeds is the password store updated. From then on
 * problems go into the report instead of being returned as errors.
 */
#include "app/change_password.h"

#include <memory>
#include <utility>

#include "app/password_file.h"
#include "crypto/password_store.h"

namespace kivo {

Result<PasswordChangeReport> change_repository_password(OpenArchive archive,
                                                        const WritableArchive& writable,
                                                        const Repository& repository,
                                                        const PasswordChangeRequest& request,
                                                        Frontend& frontend) {
    if (!repository.encrypt) {
        return error("Repository '" + repository.name + "' is not encrypted");
    }
    // Tried on the check value as it is found: a wrong one ends it here.
    KIVO_TRY_ASSIGN(
        std::optional<std::string> current,
        find_password(archive.config, repository, request.current, frontend, PasswordUse::Change));
    if (!current) {
        return error("The current password of '" + repository.name +
                     "' is required but not provided or stored.");
    }
    std::optional<std::string> next;
    if (request.new_password_file) {
        KIVO_TRY_ASSIGN(PasswordFile from_file, read_password_file(*request.new_password_file));
        if (from_file.warning) {
            frontend.warn(*from_file.warning);
        }
        next = std::move(from_file.password);
    } else {
        KIVO_TRY_ASSIGN(next, frontend.ask_password(repository, PasswordUse::NewPassword));
    }
    if (!next) {
        return error("A new password for '" + repository.name +
                     "' is required: give --new-password-file or type it on a terminal");
    }
    if (next->empty()) {
        return error("The new password is empty");
    }
    // Read before the change but acted on only after it, so a failed change leaves the stored
    // entry as it was.
    const std::optional<std::string> stored = load_password(repository.name);

    PasswordChangeReport report;
    // The lambda's scope ends the progress display before the result is examined. The hooks are
    // copied because the request is const, and a progress sink the caller set takes precedence
    // over the display's.
    Result<PasswordChangeOutcome> changed = [&] {
        std::unique_ptr<ProgressDisplay> progress = frontend.show_progress(repository);
        PasswordChangeHooks hooks = request.hooks;
        if (!hooks.progress) {
            hooks.progress = progress->sink();
        }
        return change_password(writable, archive.catalog, repository, *current, *next, hooks);
    }();
    KIVO_TRY_ASSIGN(report.outcome, std::move(changed));
    // Where the store held a password of this repository, it holds the new one.
    if (stored && *stored != *next) {
        if (Status kept = store_password(repository.name, *next); kept) {
            report.store_updated = true;
        } else {
            // Not returned as an error, because the password change itself has already succeeded.
            report.store_error = kept.error();
        }
    }
    // When the new password was read from the configured file itself, that file is already current
    // and is not reported.
    if (std::optional<std::string> file = configured_password_file(archive.config, repository.name);
        file && file != request.new_password_file) {
        report.stale_password_file = std::move(file);
    }
    return report;
}

}  // namespace kivo
