#include "main/run_report.h"

#include "main/forget_report.h"
#include "terminal/human_units.h"

namespace kivo {

std::string backup_summary_line(const BackupSummary& summary,
                                std::chrono::steady_clock::duration elapsed) {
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

std::string backup_outcome_text(const BackupSummary& summary) {
    if (summary.nothing_to_archive) {
        return "No new or ignored files found to archive.";
    }
    return "Archive successfully completed. Files backup: " +
           std::to_string(summary.recorded_files) +
           ", total size: " + std::to_string(summary.recorded_bytes) + " bytes.";
}

std::string restore_outcome_text(const RestoreOutcome& outcome) {
    if (outcome.ok()) {
        return "Successfully restored " + std::to_string(outcome.file_count) + " files to '" +
               outcome.destination + "'.";
    }
    return std::to_string(outcome.problems.size()) + " of " + std::to_string(outcome.file_count) +
           " files were not restored exactly (listed above); the others were restored to '" +
           outcome.destination + "'.";
}

std::string restore_summary_line(uint64_t bytes_restored,
                                 std::chrono::steady_clock::duration elapsed) {
    return "  " + human_bytes(bytes_restored) + " restored in " + human_duration(elapsed);
}

std::string backup_success_text(const RepositoryBackup& done) {
    std::string text = "Success: " + backup_outcome_text(done.summary) + "\n" +
                       backup_summary_line(done.summary, done.elapsed);
    // Counted among the changed files, though their source did not change.
    if (done.summary.copied_again > 0) {
        text += "\n  " + human_count(done.summary.copied_again) +
                " files copied again from the source: their copies were damaged or in doubt";
    }
    if (done.forgotten && done.forgotten->dropped_sessions > 0) {
        text += "\n" + kept_by_rules_line(*done.forgotten);
    }
    return text;
}

}  // namespace kivo
