/*
 * Runs a backup as a fixed sequence of steps on one BackupRun object, which carries state from
 * step to step; a step that reports an error ends the run there.
 */
#include "archive/backup.h"

#include "archive/backup_run.h"
#include "crypto/primitives.h"

namespace kivo {

std::string encrypted_file_name(std::string_view relative_path_text) {
    return to_hex(sha256(relative_path_text));
}

Result<BackupSummary> run_backup(const Repository& repository, const WritableArchive& archive,
                                 const std::vector<std::string>& global_exclude, Catalog& catalog,
                                 const std::optional<std::string>& password, const LineSink& warn,
                                 const BackupHooks& hooks) {
    KIVO_TRY_ASSIGN(ArchiveLayout layout, archive.layout(repository));
    BackupRun run(repository, archive, std::move(layout), global_exclude, catalog, password, warn,
                  hooks);
    KIVO_TRY_ASSIGN(const bool anything, run.discover());
    if (!anything) {
        BackupSummary nothing;
        nothing.nothing_to_archive = true;
        return nothing;
    }
    KIVO_TRY(run.prepare_staging());
    KIVO_TRY(run.read_previous());
    run.start_git_capture();
    KIVO_TRY(run.archive_files());
    run.keep_git_state();
    run.tally();
    KIVO_TRY(run.journal_copies());
    // Flushes the folders that journal_copies() listed, so it must come second.
    KIVO_TRY(run.place_copies());
    KIVO_TRY(run.commit());
    // The session is committed by now, and no step below can turn the run into an error.
    run.record_git_state();
    run.record_ignore_file();
    // Needs the session id commit() stored, to tell which sessions are older.
    run.drop_vanished();
    run.prune();
    return run.summary();
}

}  // namespace kivo
