/*
 * Turns the counts of a finished backup or restore into the English text shown to the user. The
 * functions only build and return text; none prints or changes its input. backup_success_text
 * assembles the whole message of a run from the outcome, the summary line and the optional lines
 * below them. Left-out entries pass through one table of reasons, which feeds both the form with
 * separate lines and the short form for the run log, so the two name the same reasons in the same
 * order.
 */
#include "main/run_report.h"

#include "main/forget_report.h"
#include "terminal/human_units.h"

namespace kivo {

namespace {

// Only a count of exactly 1 takes the singular; 0 takes the plural, so a folder without files
// reads "1 folder (0 files)".
std::string counted(size_t count, const char* one, const char* many) {
    return human_count(count) + " " + (count == 1 ? one : many);
}

// "2 files and 1 folder", the parts that are not 0.
std::string tracked_folder_words(const BackupSummary& summary) {
    std::string words;
    if (summary.left_out_in_tracked_files > 0) {
        words = counted(summary.left_out_in_tracked_files, "file", "files");
    }
    if (summary.left_out_in_tracked_folders > 0) {
        words += (words.empty() ? "" : " and ") +
                 counted(summary.left_out_in_tracked_folders, "folder", "folders");
    }
    return words;
}

}  // namespace

std::string regenerable_words(const BackupSummary& summary) {
    // regenerable_left_out counts folders and single files together, so the folders come off
    // first: 5 left out with 3 folders among them leaves 2 files. The folder count must not exceed
    // the total, or the unsigned difference wraps to a huge number. regenerable_folder_files takes
    // no part in this; it is only shown in the brackets.
    const size_t files = summary.regenerable_left_out - summary.regenerable_folders;
    std::string words;
    if (summary.regenerable_folders > 0) {
        words = counted(summary.regenerable_folders, "folder", "folders") + " (" +
                counted(summary.regenerable_folder_files, "file", "files") + ")";
    }
    if (files > 0) {
        words += (words.empty() ? "" : " and ") + counted(files, "file", "files");
    }
    return words;
}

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
        line += ", " + regenerable_words(summary) + " left out as regenerable";
    }
    // Either count alone is enough to show the clause; tracked_folder_words then omits the part
    // that is 0.
    if (summary.left_out_in_tracked_files + summary.left_out_in_tracked_folders > 0) {
        line += ", " + tracked_folder_words(summary) + " left out inside folders git tracks";
    }
    if (summary.links_skipped > 0) {
        line += ", " + human_count(summary.links_skipped) + " links skipped";
    }
    return line + "; " + human_bytes(summary.bytes_copied) + " copied of " +
           human_bytes(summary.total_bytes) + " in " + human_duration(elapsed);
}

namespace {

// Each reason with its count of files and of folders, in the order they are said.
struct MissedReason {
    size_t files;
    size_t folders;
    const char* why;
};

// A reason added here reaches left_out_lines and left_out_words alike. The fixed 0 for
// not_regular, which has no folder count, keeps a folder line from appearing for it.
std::vector<MissedReason> missed_reasons(const MissedCounts& missed) {
    return {{missed.unreadable_files, missed.unreadable_folders, "could not be read"},
            {missed.vanished_files, missed.vanished_folders, "vanished during the run"},
            {missed.not_regular, 0, "not a regular file"}};
}

}  // namespace

std::vector<std::string> left_out_lines(const MissedCounts& missed) {
    std::vector<std::string> lines;
    // A zero count adds no line, so one reason gives up to two: 2 files and 1 folder that could
    // not be read take a line each.
    auto add = [&](size_t count, const char* one, const char* many, const char* why) {
        if (count > 0) {
            lines.push_back("  " + human_count(count) + " " + (count == 1 ? one : many) +
                            " left out: " + why);
        }
    };
    for (const MissedReason& reason : missed_reasons(missed)) {
        add(reason.files, "file", "files", reason.why);
        add(reason.folders, "folder", "folders", reason.why);
    }
    return lines;
}

// Files and folders are summed per reason, so 2 files and 1 folder that could not be read become
// "3 could not be read".
std::string left_out_words(const MissedCounts& missed) {
    std::string words;
    for (const MissedReason& reason : missed_reasons(missed)) {
        if (const size_t count = reason.files + reason.folders; count > 0) {
            words += (words.empty() ? "" : ", ") + std::to_string(count) + " " + reason.why;
        }
    }
    return words;
}

// The count and the size are written as plain digits here, with the size in exact bytes, while the
// summary line rounds off the same run in human units.
std::string backup_outcome_text(const BackupSummary& summary) {
    if (summary.nothing_to_archive) {
        return "No new or ignored files found to archive.";
    }
    return "Archive successfully completed. Files backup: " +
           std::to_string(summary.recorded_files) +
           ", total size: " + std::to_string(summary.recorded_bytes) + " bytes.";
}

// With 2 problems among 10 files the text begins "2 of 10 files were not restored exactly". It
// says they are listed above, so the problems have to be printed before this text.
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
                                 std::chrono::steady_clock::duration elapsed,
                                 bool ignore_file_put_back) {
    return "  " + human_bytes(bytes_restored) + " restored in " + human_duration(elapsed) +
           (ignore_file_put_back ? "; .kivo.ignore put back (the destination had none)" : "");
}

std::string tracked_included_line(size_t git_refused_folders) {
    return "  Tracked files were archived too: git could not read " +
           human_count(git_refused_folders) + (git_refused_folders == 1 ? " folder" : " folders") +
           " with a .git entry";
}

// Each optional line brings its own leading newline, so the text ends without one whichever lines
// are present. The summary line follows even when there was nothing to archive.
std::string backup_success_text(const RepositoryBackup& done) {
    std::string text = "Success: " + backup_outcome_text(done.summary) + "\n" +
                       backup_summary_line(done.summary, done.elapsed);
    for (const std::string& line : left_out_lines(done.summary.missed)) {
        text += "\n" + line;
    }
    // Counted among the changed files, though their source did not change.
    if (done.summary.copied_again > 0) {
        text += "\n  " + human_count(done.summary.copied_again) +
                " files copied again from the source: their copies were damaged or in doubt";
    }
    if (done.summary.git_refused_folders > 0) {
        text += "\n" + tracked_included_line(done.summary.git_refused_folders);
    }
    // forgotten may hold nothing, so it is tested before its count is read; a run that dropped no
    // sessions gets no line about the rules.
    if (done.forgotten && done.forgotten->dropped_sessions > 0) {
        text += "\n" + kept_by_rules_line(*done.forgotten);
    }
    return text;
}

}  // namespace kivo
