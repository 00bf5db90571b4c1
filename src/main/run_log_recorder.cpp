/*
 * Gathers the outcome of one run in a single entry and appends it to the run log when the run
 * ends. Constructing a recorder fixes the time and the scheduled flag; each report then adds a
 * part to the outcome text, and finish writes the entry, so it must come last and only once. A dry
 * run gathers parts too, but finish drops them. Trouble with the log is warned about and leaves
 * the exit status alone.
 */
#include "main/run_log_recorder.h"

#include <iostream>
#include <variant>

#include "main/exit_status.h"
#include "main/failure_line.h"
#include "main/run_report.h"
#include "main/time_text.h"
#include "platform/text.h"

namespace kivo {

namespace {

// Parts are joined with "; ", as in "docs: archived; photos: failed: disk full"; the first one
// gets no separator.
void add_outcome(RunLogEntry& entry, const std::string& part) {
    entry.outcome += entry.outcome.empty() ? part : "; " + part;
}

// Without a log path the append is never tried, and the warning then leaves the file name out.
void write_entry(const RunLogEntry& entry) {
    Result<std::filesystem::path> file = run_log_path();
    Status appended = file ? append_run_log(*file, entry) : Status(error(file.error()));
    if (!appended) {
        print_error_line("Warning: Failed to write the run log" +
                         (file ? " '" + path_to_text(*file) + "'" : std::string()) + ": " +
                         appended.error());
    }
}

// Ctrl-C at a prompt ends the run without a failure line of its own.
std::string failure_outcome(int exit_status, const std::string& line) {
    return exit_status == k_exit_interrupted ? std::string("interrupted") : line;
}

}  // namespace

RunLogRecorder::RunLogRecorder(const RunCommand& command) : m_logged(!command.dry_run) {
    m_entry.time = run_log_time_now();
    m_entry.scheduled = command.scheduled;
}

void RunLogRecorder::repository_done(const Repository& repository,
                                     const Result<RepositoryBackup>& done) {
    if (!done) {
        add_outcome(m_entry, repository.name + ": failed: " + done.error());
        return;
    }
    std::string part = repository.name + ": archived";
    if (const size_t missed = done->summary.missed.total(); missed > 0) {
        part += ", " + std::to_string(missed) + " left out (" +
                left_out_words(done->summary.missed) + ")";
    }
    // An empty offsite means there is no copy to report, so nothing is said; otherwise it holds
    // either success or the error.
    if (done->offsite && *done->offsite) {
        part += ", copied off-site";
    } else if (done->offsite) {
        part += ", off-site copy failed: " + done->offsite->error();
    }
    add_outcome(m_entry, part);
}

void RunLogRecorder::offsite_failed(const std::string& remote, const std::string& cause) {
    add_outcome(m_entry, "off-site copy to '" + remote + "' failed: " + cause);
}

int RunLogRecorder::finish(int exit_status, const std::string& failure_line) {
    if (!m_logged) {
        return exit_status;
    }
    m_entry.exit_status = exit_status;
    if (!failure_line.empty()) {
        add_outcome(m_entry, failure_outcome(exit_status, failure_line));
    }
    write_entry(m_entry);
    return exit_status;
}

// The recorder lives only for this call, so the entry's time is that of the failure and no
// repository outcome precedes the line.
void log_failed_start(const CliCommand& command, const std::string& line, int exit_status) {
    if (const auto* run = std::get_if<RunCommand>(&command); run != nullptr && !run->dry_run) {
        RunLogRecorder(*run).finish(exit_status, line);
    }
}

void print_last_scheduled_run() {
    Result<std::filesystem::path> file = run_log_path();
    if (!file) {
        return;
    }
    Result<std::optional<RunLogEntry>> last = last_scheduled_run(*file);
    if (!last) {
        print_error_line("Warning: Failed to read the run log '" + path_to_text(*file) +
                         "': " + last.error());
        return;
    }
    // A log that was read but holds no scheduled run prints nothing.
    if (*last) {
        const RunLogEntry& entry = **last;
        std::cout << "Last scheduled run: " << display_time(entry.time) << ", exit status "
                  << entry.exit_status << ": "
                  << (entry.outcome.empty() ? "nothing archived" : entry.outcome) << '\n';
    }
}

}  // namespace kivo
