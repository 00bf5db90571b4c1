// The closing lines of a run and a restore: what the work did, in numbers
// people read at a glance.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "archive/backup.h"
#include "config/config.h"

namespace kivo {

// "  12 new, 3 changed, 4,980 unchanged, 2 removed; 38.1 MiB copied of 2.4 GiB in 1.9 s",
// with ", 1 unreadable" and ", 1 changed while read" after "removed" when there were any.
std::string backup_summary_line(const BackupSummary& summary,
                                std::chrono::steady_clock::duration elapsed);

// Runs one repository's backup as the front ends show it: a progress line on
// a terminal while it works, then, on success, the success text and its
// summary line. The run's outcome: the two lines, or its error text; on
// success the summary also goes to `summary` (may be null). With
// `allow_empty` a one-way repository that lists no files is emptied.
Result<std::string> backup_with_report(const Repository& repository, const WritableArchive& archive,
                                       const AppConfig& config, Catalog& catalog,
                                       const std::optional<std::string>& password,
                                       const LineSink& warn, bool allow_empty = false,
                                       BackupSummary* summary = nullptr);

// The warnings of one run over several repositories: everything goes to
// `sink`, except that git's failure (missing, or a broken .git) is said once.
LineSink run_warnings(LineSink sink);

// "  38.1 MiB restored in 0.4 s".
std::string restore_summary_line(uint64_t bytes_restored,
                                 std::chrono::steady_clock::duration elapsed);

}  // namespace kivo
