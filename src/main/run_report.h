// The closing lines of a run and a restore: what the work did, in numbers
// people read at a glance.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/backups.h"
#include "archive/backup.h"
#include "archive/restore.h"

namespace kivo {

// "  12 new, 3 changed, 4,980 unchanged, 2 removed; 38.1 MiB copied of 2.4 GiB in 1.9 s",
// with ", 1 unreadable" and ", 1 changed while read" after "removed" when there were any.
std::string backup_summary_line(const BackupSummary& summary,
                                std::chrono::steady_clock::duration elapsed);

// One line per reason something was left out that should have been archived,
// "  2 files left out: could not be read", "  1 folder left out: vanished
// during the run", "  1 file left out: not a regular file"; none when nothing was.
std::vector<std::string> left_out_lines(const MissedCounts& missed);

// What a run left out as regenerable, in files or folders: "3 folders (1,432
// files) and 2 files".
std::string regenerable_words(const BackupSummary& summary);

// The same in the few words of a run log entry: "2 could not be read, 1 not a
// regular file"; empty when nothing was left out.
std::string left_out_words(const MissedCounts& missed);

// "  Tracked files were archived too: git could not read {n} folder(s) with a
// .git entry": the line a run and its dry run add when git failed somewhere.
std::string tracked_included_line(size_t git_refused_folders);

// The lines both front ends print for a successful run: "Success: {message}",
// the summary line, the left_out_lines, and when copies in doubt were made
// anew from an unchanged source, "  {n} files copied again from the source:
// their copies were damaged or in doubt"; the tracked_included_line when git
// failed.
std::string backup_success_text(const RepositoryBackup& done);

// "Archive successfully completed. Files backup: {count}, total size: {bytes}
// bytes.", or "No new or ignored files found to archive." when there was nothing.
std::string backup_outcome_text(const BackupSummary& summary);

// "Successfully restored {count} files to '{destination}'." when every file was
// restored exactly; otherwise the closing failure text that counts the problems.
std::string restore_outcome_text(const RestoreOutcome& outcome);

// "  38.1 MiB restored in 0.4 s", with "; .kivo.ignore put back (the
// destination had none)" when `ignore_file_put_back`.
std::string restore_summary_line(uint64_t bytes_restored,
                                 std::chrono::steady_clock::duration elapsed,
                                 bool ignore_file_put_back = false);

}  // namespace kivo
