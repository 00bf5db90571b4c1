// One backup run in the steps of its road: each step reads and leaves its
// state in the run, and a step that fails ends the run with its error. The
// order is run_backup's; every step expects the ones before it to have passed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_layout.h"
#include "archive/backup.h"
#include "archive/backup_file.h"
#include "archive/copy_placement.h"
#include "archive/discovery.h"
#include "archive/discovery_list.h"
#include "archive/git_state_store.h"
#include "archive/placing_journal.h"
#include "archive/previous_records.h"
#include "archive/reuse_rule.h"
#include "archive/run_copies.h"
#include "db/catalog_ops.h"

namespace kivo {

// Makes `folder` with its parents, owner-only when it was made: the archive
// holds secrets and file names.
Status make_private_folder(const std::filesystem::path& folder);

// Deletes the staging folder when the run ends before it was cleaned up, so a
// failed run (a full disk, say) never leaves its copies taking the space.
class StagingCleanup {
  public:
    explicit StagingCleanup(std::filesystem::path folder);
    ~StagingCleanup();
    StagingCleanup(const StagingCleanup&) = delete;
    StagingCleanup& operator=(const StagingCleanup&) = delete;

    Status finish();

  private:
    std::filesystem::path m_folder;
    bool m_done = false;
};

// A folder removed, with what it holds, when the run is done with it.
class ScratchFolder {
  public:
    explicit ScratchFolder(std::filesystem::path folder) : m_folder(std::move(folder)) {}
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return m_folder; }

  private:
    std::filesystem::path m_folder;
};

// One working tree's git state as the capture thread found it.
struct CapturedTree {
    std::string relative_text;
    Result<GitTreeState> state;
};

class BackupRun {
  public:
    BackupRun(const Repository& repository, const WritableArchive& archive, ArchiveLayout layout,
              const std::vector<std::string>& global_exclude, Catalog& catalog,
              const std::optional<std::string>& password, const LineSink& warn,
              const BackupHooks& hooks);
    BackupRun(const BackupRun&) = delete;
    BackupRun& operator=(const BackupRun&) = delete;

    // 1. The files to archive and the latest session; false when there is
    // nothing to archive and nothing was archived before.
    Result<bool> discover();
    // 2. Links where our folders belong removed, stale staging folders too,
    // and this run's staging folder made.
    Status prepare_staging();
    // 3. The latest session's records, the journal's paths in doubt (an
    // uncommitted placing undone), the password tried on the existing copies
    // (refused: the run ends here), the copies a good password does not open.
    Status read_previous();
    // 4. Every file reused or copied into the staging folder, on the pool.
    Status archive_files();
    // The git state of every working tree discovery read, asked of git on a
    // thread of its own while the files are archived.
    void start_git_capture();
    // That state taken in, its patches and bundle stored; what fails is
    // warned about and the run goes on.
    void keep_git_state();
    // The records of the session, the copies to place, what is kept unread.
    void tally();
    // 5. The staged copies on disk, then the journal that names them.
    Status journal_copies();
    // 6. The staged copies put in place, older ones a kept session names set aside.
    Status place_copies();
    // 7. The session recorded in one transaction; journal and staging cleared.
    Status commit();
    // The git state recorded as the new session's (warned about when it fails).
    void record_git_state();
    // The .kivo.ignore discovery read kept as the new session's (warned about
    // when it fails); one-way, what older sessions kept beside it swept.
    void record_ignore_file();
    // 8. One-way sync: older sessions dropped, vanished files' copies deleted.
    void drop_vanished();
    // 9. Emptied folders pruned.
    void prune();

    BackupSummary summary() const;

  private:
    Result<std::optional<std::string>> recorded_content(std::string_view text) const;
    // What every file of the run shares, its source folder still to be opened.
    RunContext file_context();
    // Takes in one file's work; false when it was left out. Called from workers.
    bool take_work(size_t item, FileWork& work, uint64_t& size);
    NewFileRecord record_fields(std::string_view relative_text, const FileOutcome& outcome,
                                std::string& hex) const;
    void remove_vanished_copies(const std::vector<PreviousRecord>& vanished) const;
    bool names_a_kept_copy(std::string_view text) const;
    bool is_copied_again(const FileOutcome& outcome, const NewCopy& copy) const;

    const Repository& m_repository;
    const WritableArchive& m_archive;
    const std::string m_target_dir;
    const std::vector<std::string>& m_global_exclude;
    Catalog& m_catalog;
    const std::optional<std::string>& m_password;
    const LineSink& m_warn;
    const BackupHooks& m_hooks;
    const std::filesystem::path m_source_root;
    const ArchiveLayout m_layout;

    // 1.
    RelativeTextList m_files;  // a file is named by its index here
    std::vector<std::string> m_unreadable_folders;
    std::vector<LeftOutEntry> m_left_out;
    std::vector<std::string> m_git_refused;
    std::vector<std::string> m_git_trees;
    std::optional<std::string> m_ignore_content;  // the .kivo.ignore discovery read
    std::optional<ArchiveSession> m_latest;
    // 2.
    std::filesystem::path m_staging_folder;
    std::optional<StagingCleanup> m_staging;
    // 3.
    PreviousRecords m_previous;
    const PreviousRecords m_no_previous;
    bool m_journal_read = false;  // else nothing is reused
    PathSet m_uncertain;
    PasswordCheck m_password_check;
    NameSet m_kept_versions;
    // 4.
    std::vector<FileOutcome> m_outcomes;
    RunCopies m_copies;
    GitStateStore m_git_store;
    // Destroyed after the capture, which writes into it.
    std::unique_ptr<ScratchFolder> m_git_scratch;
    std::future<std::vector<CapturedTree>> m_git_capture;
    std::vector<GitTreeState> m_git_state;
    // tally
    size_t m_file_count = 0;
    int64_t m_total_size = 0;
    std::vector<bool> m_matched;  // previous records still standing
    std::vector<StagedCopy> m_staged;
    std::vector<std::string> m_unreadable;
    std::vector<size_t> m_kept_unread;
    // 5.
    bool m_made_repository_folder = false;
    std::vector<std::string_view> m_copy_folders;  // of the staged copies, "" the root
    // 7.
    int64_t m_session_id = 0;
};

}  // namespace kivo
