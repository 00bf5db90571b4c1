// What a `kivo run` (not a dry run) leaves in the run log: each repository's
// outcome as the loop reports it, then one line with the exit status. Also
// the line `kivo status` adds about the last scheduled run.
#pragma once

#include <string>

#include "app/backups.h"
#include "app/run_log.h"
#include "main/cli.h"

namespace kivo {

class RunLogRecorder {
  public:
    explicit RunLogRecorder(const RunCommand& command);

    void repository_done(const Repository& repository, const Result<RepositoryBackup>& done);
    // The off-site copy could not begin at all (rclone missing, a bad remote).
    void offsite_failed(const std::string& remote, const std::string& cause);

    // Appends the run's line with `exit_status` and, for a run that ended
    // early, its failure line; returns `exit_status`. A log that cannot be
    // written is warned about, and changes no status.
    int finish(int exit_status, const std::string& failure_line = {});

  private:
    bool m_logged;
    RunLogEntry m_entry;
};

// Logs a run that start-up ended (a busy or missing archive folder, a broken
// kivo.toml); any other command is not logged.
void log_failed_start(const CliCommand& command, const std::string& line, int exit_status);

// Prints "Last scheduled run: {time}, exit status {status}: {outcome}" when
// the run log holds a scheduled run; a log that cannot be read is warned about.
void print_last_scheduled_run();

}  // namespace kivo
