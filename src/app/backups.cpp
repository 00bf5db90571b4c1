#include "app/backups.h"

#include <memory>
#include <utility>

#include "archive/discovery.h"
#include "archive/password_check.h"
#include "archive/password_probe.h"
#include "db/catalog_ops.h"
#include "platform/text.h"

namespace kivo {

LineSink run_warnings(LineSink sink) {
    auto git_said = std::make_shared<bool>(false);
    return [sink = std::move(sink), git_said](const std::string& line) {
        if (line.starts_with(k_git_missing_warning)) {
            if (*git_said) {
                return;
            }
            *git_said = true;
        }
        // A warning names files: one line, whatever their names hold.
        sink(escape_unprintable(line));
    };
}

Result<RepositoryBackup> backup_repository(OpenArchive archive, const WritableArchive& writable,
                                           const Repository& repository,
                                           const std::optional<std::string>& password,
                                           const LineSink& warn, Frontend& frontend,
                                           bool allow_empty) {
    const auto started = std::chrono::steady_clock::now();
    RepositoryBackup done;
    Repository target = repository;
    target.keep_regenerable = keeps_regenerable(archive.config, repository.name);
    target.keep_git_state = keeps_git_state(archive.config, repository.name);
    Result<BackupSummary> summary = [&] {
        std::unique_ptr<ProgressDisplay> progress = frontend.show_progress(repository);
        BackupHooks hooks;
        hooks.progress = progress->sink();
        hooks.allow_empty = allow_empty;
        return run_backup(target, writable, archive.config.global_exclude, archive.catalog,
                          password, warn, hooks);
    }();
    KIVO_TRY_ASSIGN(done.summary, std::move(summary));
    done.elapsed = std::chrono::steady_clock::now() - started;
    if (std::optional<KeepRules> keep = configured_keep(archive.config, repository.name);
        keep && !repository.one_way_sync && !done.summary.nothing_to_archive) {
        // The copies are looked at only when a session goes: most runs drop none.
        Result<ForgetReport> forgot = plan_repository_forget(archive, repository, *keep);
        if (forgot && forgot->plan.dropped() > 0) {
            forgot = forget_repository(archive, writable, repository, *keep);
        }
        if (forgot) {
            done.forgotten = forgot->done;
        } else {
            warn("Warning: The keep rules of '" + repository.name +
                 "' were not applied: " + forgot.error());
        }
    }
    return done;
}

namespace {

// Whether the repository's latest session names any copy.
Result<bool> has_archived_copies(Catalog& catalog, const Repository& repository) {
    KIVO_TRY_ASSIGN(const std::optional<ArchiveSession> latest,
                    latest_archive_session(catalog, repository.id));
    return latest && latest->file_count > 0;
}

// Writes the check value of a repository that has none, once `password`
// opened its copies (when it has any), and confirms the password for them.
Status give_password_check(const WritableArchive& writable, Catalog& catalog,
                           const Repository& repository, const std::string& password,
                           bool has_copies, Frontend& frontend) {
    if (has_copies) {
        KIVO_TRY(check_password_on_latest(writable.folder(), catalog, repository, password));
    }
    KIVO_TRY(write_password_check(writable.folder(), repository.name, password));
    KIVO_TRY(apply_password_check(writable.folder(), repository, password, frontend));
    return {};
}

}  // namespace

Result<BackupRunsOutcome> run_backups(OpenArchive archive, const WritableArchive& writable,
                                      const std::vector<Repository>& targets,
                                      const BackupRequest& request, Frontend& frontend,
                                      BackupListener& listener) {
    const LineSink warn =
        run_warnings([&frontend](const std::string& line) { frontend.warn(line); });
    BackupRunsOutcome outcome;
    for (const Repository& target : targets) {
        listener.starting(target);
        // A typed password is tried on the archive before it is offered for keeping.
        const PasswordTrial trial = [&](const std::string& typed) {
            return check_password_on_latest(writable.folder(), archive.catalog, target, typed);
        };
        const ArchiveFolder folder = writable.folder();
        const bool checked = target.encrypt && has_password_check(folder, target.name);
        Result<bool> copies = checked || !target.encrypt
                                  ? Result<bool>(true)
                                  : has_archived_copies(archive.catalog, target);
        KIVO_TRY(copies);
        // Nothing decides yet what the password is: it is typed twice.
        const PasswordUse use = *copies ? PasswordUse::Backup : PasswordUse::FirstBackup;
        Result<std::optional<std::string>> password =
            find_password(archive.config, target, request.passwords, frontend, use, trial);
        if (password && password->has_value() && target.encrypt && !checked) {
            // The first password given, or the first that opens the copies
            // of a repository from before check values, becomes its check value.
            Status kept = give_password_check(writable, archive.catalog, target, **password,
                                              *copies, frontend);
            if (!kept) {
                password = error(kept.kind(), kept.error());
            }
        }
        if (!password && password.kind() == ErrorKind::wrong_password) {
            outcome.all_kept = false;
            listener.ended(target, error(password.kind(), password.error()));
            continue;
        }
        KIVO_TRY(password);
        if (target.encrypt && !password->has_value()) {
            // One repository without its password does not hold the others back.
            outcome.all_kept = false;
            listener.ended(target, error("Encryption password is required for '" + target.name +
                                         "' but not provided or stored."));
            continue;
        }
        Result<RepositoryBackup> done = backup_repository(archive, writable, target, *password,
                                                          warn, frontend, request.allow_empty);
        if (done && request.offsite != nullptr) {
            done->offsite =
                copy_repository_to_remote(archive, writable, *request.offsite, target,
                                                      *password, frontend);
        }
        // Archived and recorded, but not everything could be kept (or copied off-site).
        outcome.all_kept = outcome.all_kept && done && done->summary.unreadable_entries == 0 &&
                           done->summary.missed.total() == 0 && (!done->offsite || *done->offsite);
        listener.ended(target, done);
    }
    return outcome;
}

}  // namespace kivo
