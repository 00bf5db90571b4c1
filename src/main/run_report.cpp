/*
 * Wraps a backup with a progress line, a timer and a closing summary, and builds the text lines
 * that report a finished backup or restore. backup_with_report hands run_backup a summary to fill
 * in through the hooks, then formats it with backup_summary_line once the run has succeeded. The
 * warnings filter is separate: a caller wraps its sink once and passes the result to each run that
 * should share it.
 */
#include "main/run_report.h"

#include <memory>

#include "archive/discovery.h"
#include "main/human_units.h"
#include "main/progress_line.h"

namespace kivo {

std::string backup_summary_line(const BackupSummary& summary,
                                std::chrono::steady_clock::duration elapsed) {
    // These four counts are shown even when zero, so the start of the line keeps the same shape
    // from run to run. One unreadable entry among five unchanged files gives "0 new, 0 changed, 5
    // unchanged, 0 removed, 1 unreadable".
    std::string line = "  " + human_count(summary.new_files) + " new, " +
                       human_count(summary.changed_files) + " changed, " +
                       human_count(summary.unchanged_files) + " unchanged, " +
                       human_count(summary.removed_files) + " removed";
    // What was not kept as it is only shows when there was some.
    if (summary.unreadable_entries > 0) {
        line += ", " + human_count(summary.unreadable_entries) + " unreadable";
    }
    if (summary.changed_while_read > 0) {
        line += ", " + human_count(summary.changed_while_read) + " changed while read";
    }
    if (summary.regenerable_left_out > 0) {
        line += ", " + human_count(summary.regenerable_left_out) + " left out as regenerable";
    }
    if (summary.links_skipped > 0) {
        line += ", " + human_count(summary.links_skipped) + " links skipped";
    }
    return line + "; " + human_bytes(summary.bytes_copied) + " copied of " +
           human_bytes(summary.total_bytes) + " in " + human_duration(elapsed);
}

LineSink run_warnings(LineSink sink) {
    // Shared rather than captured by value: a LineSink can be copied, and all copies must see the
    // same flag. Each call of run_warnings starts a fresh one, so wrapping the sink anew for every
    // repository would repeat the warning.
    auto git_said = std::make_shared<bool>(false);
    return [sink = std::move(sink), git_said](const std::string& line) {
        if (line.starts_with(k_git_failure_warning)) {
            if (*git_said) {
                return;
            }
            *git_said = true;
        }
        sink(line);
    };
}

std::string restore_summary_line(uint64_t bytes_restored,
                                 std::chrono::steady_clock::duration elapsed) {
    return "  " + human_bytes(bytes_restored) + " restored in " + human_duration(elapsed);
}

Result<std::string> backup_with_report(const Repository& repository, const WritableArchive& archive,
                                       const AppConfig& config, Catalog& catalog,
                                       const std::optional<std::string>& password,
                                       const LineSink& warn, bool allow_empty,
                                       BackupSummary* summary_out) {
    // A steady clock, so setting the system time during a long backup cannot distort the duration.
    const auto started = std::chrono::steady_clock::now();
    BackupSummary summary;
    // A copy, because the keep_regenerable setting is taken from the configuration by name and the
    // caller's repository is const.
    Repository target = repository;
    target.keep_regenerable = keeps_regenerable(config, repository.name);
    // The lambda limits the life of the progress line: it is destroyed as soon as the run returns,
    // before the caller can print the outcome or the error.
    Result<std::string> outcome = [&] {
        ProgressLine progress(repository.name);
        BackupHooks hooks;
        hooks.progress = progress.sink();
        hooks.summary = &summary;
        hooks.allow_empty = allow_empty;
        return run_backup(target, archive, config.global_exclude, catalog, password, warn, hooks);
    }();
    if (!outcome) {
        return outcome;
    }
    // Reached only on success; after a failed run the caller's summary keeps its old contents.
    if (summary_out != nullptr) {
        *summary_out = summary;
    }
    return "Success: " + *outcome + "\n" +
           backup_summary_line(summary, std::chrono::steady_clock::now() - started);
}

}  // namespace kivo
