// The dry run: what a backup run of one repository would archive and what a
// one-way run would delete, worked out without writing anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_folder.h"
#include "archive/discovery.h"
#include "db/catalog.h"
#include "platform/line_sink.h"
#include "platform/result.h"

namespace kivo {

enum class PlannedState { new_file, changed, unchanged };

struct PlannedFile {
    std::string relative_path;  // relative path text, as a record would hold it
    PlannedState state = PlannedState::new_file;
    uint64_t size = 0;
};

// An archived copy that a one-way run would delete: its file vanished.
struct PlannedRemoval {
    std::string relative_path;
    uint64_t size = 0;  // as the latest session recorded it
};

struct BackupPlan {
    std::vector<PlannedFile> files;        // discovery order
    std::vector<PlannedRemoval> removals;  // latest session's record order
    uint64_t total_bytes = 0;              // of `files`
    uint64_t bytes_to_copy = 0;            // of the new and changed files
    size_t unreadable = 0;                 // files and folders a run would leave out as unreadable
    // By a pattern, as regenerable, links, in walk order; then the files
    // that a run would leave out with a warning (is_missed).
    std::vector<LeftOutEntry> left_out;
    size_t git_refused = 0;  // folders with a .git git failed to read: tracked files included
    // The working trees whose git state a run would keep ('/' between, "" the top).
    std::vector<std::string> git_trees;
    size_t count(PlannedState state) const;
};

// What run_backup would do now. Nothing is written: no archive folder, staging
// folder, catalog row or default .kivo.ignore (its patterns are used in
// memory). A file whose size and mtime match its latest record is hashed and
// counts as unchanged when the hash matches and its archived copy is still
// there; any other known file is changed without being read. Removals are
// listed for one-way repositories only. Every file is opened as the run opens
// it, and one the run would not read is read a little. Warnings (entries left
// out, with the run's own texts) go to `warn`. Errors: those of discovery and
// of the catalog reads, "Repository source path '{path}' does not exist", and
// the refusal a run gives when a one-way repository finds no files and
// `allow_empty` is not set.
Result<BackupPlan> plan_backup(const Repository& repository, const ArchiveFolder& archive,
                               const std::vector<std::string>& global_exclude, Catalog& catalog,
                               const LineSink& warn, bool allow_empty = false);

// "new", "changed" or "unchanged".
const char* planned_state_name(PlannedState state);

}  // namespace kivo
