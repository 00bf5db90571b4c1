// The backup run: archives one repository's local-only files into the archive
// folder and records the session in the catalog.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_folder.h"
#include "archive/discovery.h"
#include "archive/git_state.h"
#include "archive/progress.h"
#include "db/catalog.h"
#include "platform/line_sink.h"
#include "platform/result.h"

namespace kivo {

// What a successful run did, for the front end to word.
struct BackupSummary {
    // No files and no earlier session: nothing was written or recorded.
    bool nothing_to_archive = false;
    // The new session: its records (those kept unread included) and their sizes.
    size_t recorded_files = 0;
    int64_t recorded_bytes = 0;
    size_t new_files = 0;      // no record in the previous session
    size_t changed_files = 0;  // copied again
    // Of those, the ones copied with the content of their previous record:
    // copies in doubt (found damaged or missing by a verify --repair, damaged
    // copies the password check found, or replaced by a run that never
    // committed) made anew from an unchanged source.
    size_t copied_again = 0;
    size_t unchanged_files = 0;  // archived copy reused
    size_t removed_files = 0;    // in the previous session, not in this one
    uint64_t bytes_copied = 0;   // plain bytes of the new copies
    uint64_t total_bytes = 0;    // plain bytes of every file of the session
    // Files and folders left out because they could not be read: the run
    // finished but did not keep everything.
    size_t unreadable_entries = 0;
    size_t kept_unread = 0;         // records of unreadable files kept from the previous session
    size_t changed_while_read = 0;  // kept, though they changed during every read
    // Left out on purpose: folders and files a tool makes again (never entered,
    // so their contents are not counted), and symbolic links.
    size_t regenerable_left_out = 0;      // entries: folders and files
    size_t regenerable_folders = 0;       // of them, folders
    size_t regenerable_folder_files = 0;  // the local files below those folders
    size_t links_skipped = 0;
    // Local files (and folders without a tracked file) a pattern left out
    // inside folders git tracks files in: each shown by the dry run.
    size_t left_out_in_tracked_files = 0;
    size_t left_out_in_tracked_folders = 0;
    // What should have been archived and was not, by why (the unreadable ones
    // among them are those of `unreadable_entries`); any of it makes `kivo run`
    // end with status 3.
    MissedCounts missed;
    // Folders with a .git entry that git failed to read: archived as plain
    // folders, their tracked files with the rest.
    size_t git_refused_folders = 0;
    // The git state the session kept, one per working tree ("" the top); empty
    // for a folder git does not read or with keep_git_state off.
    std::vector<GitTreeState> git_state;
};

// Optional ways into a run: progress for the front end, and points where a
// test can step in to provoke what a busy working tree does to a run at the
// worst moment.
struct BackupHooks {
    ProgressSink progress;                  // after each file (sizes are read first)
    std::function<void()> after_discovery;  // files listed, none opened yet
    std::function<void()> before_commit;    // copies placed, session not yet recorded
    // A one-way run that finds no files empties the archive only when told to.
    bool allow_empty = false;
    // After each read of a file for its new copy (pass 1 for the first), before
    // its metadata is looked at again; called from worker threads.
    std::function<void(std::string_view relative_text, int pass)> after_read_pass;
};

// What the run did, or an error text (a refused password is of kind
// wrong_password). Warnings that do not stop the run go to `warn`. New copies are put in place
// first and the session is then recorded in one transaction, so a failed or stopped run leaves the
// previous session as the newest one; copies that a kept session names are set aside, never lost,
// and a journal keeps the copies in doubt from being reused.
Result<BackupSummary> run_backup(const Repository& repository, const WritableArchive& archive,
                                 const std::vector<std::string>& global_exclude, Catalog& catalog,
                                 const std::optional<std::string>& password, const LineSink& warn,
                                 const BackupHooks& hooks = {});

// The storage name of an encrypted copy: SHA-256 of the relative path text as
// 64 lowercase hex digits.
std::string encrypted_file_name(std::string_view relative_path_text);

}  // namespace kivo
