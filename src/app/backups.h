// Running backups: the loop over the chosen repositories that `kivo run` and
// the menu's Run Backup share, each repository with its password, a progress
// display and the run's summary as data.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/forget_repository.h"
#include "app/frontend.h"
#include "app/offsite.h"
#include "app/open_archive.h"
#include "app/password_lookup.h"
#include "archive/backup.h"
#include "platform/line_sink.h"

namespace kivo {

// One repository's successful run.
struct RepositoryBackup {
    BackupSummary summary;
    std::chrono::steady_clock::duration elapsed{};
    // The repository's keep rules applied after the run (snapshot mode only).
    std::optional<ForgetResult> forgotten;
    // The off-site copy that followed (when kivo.toml names `offsite`).
    std::optional<Result<OffsiteCopyOutcome>> offsite;
};

// What a front end shows around each repository of the loop.
class BackupListener {
  public:
    virtual ~BackupListener() = default;
    // Before its password is looked up.
    virtual void starting(const Repository& repository) = 0;
    // The run's outcome; the loop goes on with the next repository either way.
    virtual void ended(const Repository& repository, const Result<RepositoryBackup>& outcome) = 0;
};

struct BackupRequest {
    PasswordOptions passwords;
    bool allow_empty = false;  // a one-way repository that lists no files may be emptied
    // Where each repository archived goes next; none: nowhere.
    OffsiteConnection* offsite = nullptr;
};

struct BackupRunsOutcome {
    // Every repository archived, every file it should keep kept and every off-site copy made.
    bool all_kept = true;
};

// Archives each target in order into the archive folder held under its lock.
// An encrypted repository that no source has a password for fails on its own
// ("Encryption password is required for '{name}' but not provided or
// stored.") and the loop goes on, as does one whose typed password the
// archive refuses. Error: a password lookup that failed otherwise (the loop
// stops there).
Result<BackupRunsOutcome> run_backups(OpenArchive archive, const WritableArchive& writable,
                                      const std::vector<Repository>& targets,
                                      const BackupRequest& request, Frontend& frontend,
                                      BackupListener& listener);

// One repository's run with the front end's progress display, then its keep
// rules from kivo.toml, if any (a failure there is a warning: the run stands);
// warnings go to `warn`.
Result<RepositoryBackup> backup_repository(OpenArchive archive, const WritableArchive& writable,
                                           const Repository& repository,
                                           const std::optional<std::string>& password,
                                           const LineSink& warn, Frontend& frontend,
                                           bool allow_empty = false);

// The warnings of one run over several repositories: everything goes to
// `sink` with control characters and invalid bytes escaped, except that a git
// that cannot be started is said once (a repository git refuses is named
// each time).
LineSink run_warnings(LineSink sink);

}  // namespace kivo
