#include "archive/backup.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/archive_layout.h"
#include "archive/archive_tree.h"
#include "archive/backup_file.h"
#include "archive/copy_placement.h"
#include "archive/discovery.h"
#include "archive/placing_journal.h"
#include "archive/work_pool.h"
#include "crypto/primitives.h"
#include "db/catalog_ops.h"
#include "db/timestamp.h"
#include "platform/dir_list.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/text.h"

namespace kivo {

namespace {

constexpr const char* k_nothing_to_archive = "No new or ignored files found to archive.";

// True when `path` lies below `base`, compared component by component, so a
// walk up from an archived copy never leaves the repository archive folder.
bool is_strictly_below(const fs::path& path, const fs::path& base) {
    auto [base_end, path_end] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
    return base_end == base.end() && path_end != path.end();
}

// Owner-only: the archive holds secrets and file names.
Status make_private_folder(const fs::path& folder) {
    Result<bool> made = make_folders(folder);
    if (!made) {
        return error(made.error());
    }
    if (*made) {
        std::error_code ec;
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (ec) {
            return error(os_error_text(ec));
        }
    }
    return {};
}

// The file records of the repository's latest session; none when there is no
// session or it cannot be read.
std::vector<FileRecord> latest_session_records(Catalog& catalog, int64_t repo_id) {
    Result<std::optional<ArchiveSession>> latest = latest_archive_session(catalog, repo_id);
    if (!latest || !latest->has_value()) {
        return {};
    }
    Result<std::vector<FileRecord>> records = list_file_records(catalog, (*latest)->id);
    return records ? std::move(records.value()) : std::vector<FileRecord>{};
}

// The session row and all its file records, committed together or not at all.
Result<int64_t> record_session(Catalog& catalog, int64_t repo_id,
                               const std::vector<PendingFile>& files, int64_t total_size) {
    Result<CatalogTransaction> transaction = begin_transaction(catalog);
    if (!transaction) {
        return error(transaction.error());
    }
    Result<int64_t> session_id = create_archive_session(
        catalog, repo_id, static_cast<int64_t>(files.size()), total_size, std::nullopt);
    if (!session_id) {
        return error(session_id.error());
    }
    Status inserted = insert_file_records(catalog, *session_id, files.size(), [&](size_t i) {
        const PendingFile& file = files[i];
        return NewFileRecord{file.relative_text, file.file_size, file.mtime,
                             file.sha256_hash,   &file.iv,       &file.salt};
    });
    if (!inserted) {
        return error(inserted.error());
    }
    Status committed = transaction->commit();
    if (!committed) {
        return error(committed.error());
    }
    return session_id;
}

// One-way sync: deletes the archived copies of the previous session's files
// that this run no longer archives, with the folders they leave effectively empty.
void remove_vanished_copies(const std::vector<FileRecord>& records, const ArchiveLayout& layout,
                            const std::vector<PendingFile>& files, const LineSink& warn) {
    std::vector<std::string_view> kept;
    kept.reserve(files.size());
    for (const PendingFile& file : files) {
        kept.push_back(file.relative_text);
    }
    for (const FileRecord* record : vanished_records(records, kept)) {
        std::optional<fs::path> copy = layout.copy_path(record->relative_path);
        if (!copy || !is_strictly_below(*copy, layout.folder()) ||
            is_strictly_below(*copy, layout.versions_folder()) ||
            *copy == layout.versions_folder()) {
            warn("Warning: Failed to remove deleted file from backup '" + record->relative_path +
                 "': path is outside the repository archive folder");
            continue;
        }
        if (Status removed = remove_entry(*copy); !removed) {
            warn("Warning: Failed to remove deleted file from backup '" + path_to_text(*copy) +
                 "': " + removed.error());
        }
        if (layout.encrypted()) {
            continue;
        }
        for (fs::path folder = copy->parent_path();
             is_strictly_below(folder, layout.folder()) && can_examine(folder) &&
             is_effectively_empty(folder);
             folder = folder.parent_path()) {
            (void)remove_tree(folder);
        }
    }
}

// Removes what failed or stopped runs of this repository left in the archive
// folder (the caller holds the archive lock, so none of them is still running).
void remove_stale_staging_folders(const fs::path& target, const ArchiveLayout& layout) {
    std::vector<fs::path> stale;
    if (auto entries = list_folder(target)) {
        for (const FolderEntry& entry : *entries) {
            if (layout.is_staging_name(path_to_text(entry.name))) {
                stale.push_back(target / entry.name);
            }
        }
    }
    for (const fs::path& folder : stale) {
        (void)remove_tree(folder);
    }
}

// Deletes the staging folder when the run ends before it was cleaned up, so a
// failed run (a full disk, say) never leaves its copies taking the space.
class StagingCleanup {
  public:
    explicit StagingCleanup(fs::path folder) : m_folder(std::move(folder)) {}
    ~StagingCleanup() {
        if (!m_done) {
            (void)remove_tree(m_folder);
        }
    }
    StagingCleanup(const StagingCleanup&) = delete;
    StagingCleanup& operator=(const StagingCleanup&) = delete;

    Status finish() {
        m_done = true;
        return remove_tree(m_folder);
    }

  private:
    fs::path m_folder;
    bool m_done = false;
};

// The discovered paths as relative path texts with the platform's separator;
// the paths are released as they are turned into texts.
std::vector<std::string> to_relative_texts(std::vector<fs::path> paths) {
    std::vector<std::string> texts;
    texts.reserve(paths.size());
    for (fs::path& path : paths) {
        path.make_preferred();
        texts.push_back(path_to_text(path));
        path = fs::path();
    }
    return texts;
}

// The sizes of the files to archive, for progress in bytes; a file that
// cannot be examined counts as empty.
uint64_t total_size_of(const fs::path& root, const std::vector<std::string>& relative_texts) {
    uint64_t total = 0;
    for (const std::string& text : relative_texts) {
        Result<FileInfo> info = file_info(root / path_from_text(text), LinkPolicy::refuse);
        total += info ? info->size : 0;
    }
    return total;
}

BackupSummary summarize(const PreviousRecords& previous, const std::vector<PendingFile>& files) {
    BackupSummary summary;
    size_t still_present = 0;
    for (const PendingFile& file : files) {
        const bool known = previous.find(file.relative_text) != nullptr;
        still_present += known ? 1 : 0;
        summary.total_bytes += static_cast<uint64_t>(file.file_size);
        if (!file.staged) {
            ++summary.unchanged_files;
            continue;
        }
        ++(known ? summary.changed_files : summary.new_files);
        summary.bytes_copied += static_cast<uint64_t>(file.file_size);
    }
    summary.removed_files = previous.size() - still_present;
    return summary;
}

}  // namespace

std::string encrypted_file_name(std::string_view relative_path_text) {
    return to_hex(sha256(relative_path_text));
}

Result<std::string> run_backup(const Repository& repository, const std::string& target_dir,
                               const std::vector<std::string>& global_exclude, Catalog& catalog,
                               const std::optional<std::string>& password, const LineSink& warn,
                               const BackupHooks& hooks) {
    const fs::path source_root = path_from_text(repository.path);
    const fs::path target = path_from_text(target_dir);
    Result<std::vector<fs::path>> discovered =
        discover_run_files(repository.path, target_dir, global_exclude, warn, true);
    if (!discovered) {
        return error(discovered.error());
    }
    Result<std::optional<ArchiveSession>> latest = latest_archive_session(catalog, repository.id);
    if (!latest) {
        return error(latest.error());
    }
    if (discovered->empty() && !latest->has_value()) {
        return std::string(k_nothing_to_archive);
    }
    if (hooks.after_discovery) {
        hooks.after_discovery();
    }
    // From here on a file is its relative path text: one string a file, where
    // a path object holds its components besides.
    std::vector<std::string> relative_texts = to_relative_texts(std::move(discovered.value()));

    const ArchiveLayout layout(target, repository.name, repository.encrypt);
    remove_stale_staging_folders(target, layout);
    const fs::path staging_folder = layout.staging_folder(compact_local_timestamp_now());
    if (Status made = make_private_folder(staging_folder); !made) {
        return error("Failed to create temporary backup directory: " + made.error());
    }
    StagingCleanup staging(staging_folder);

    const PreviousRecords previous(latest_session_records(catalog, repository.id));
    // A journal that cannot be read leaves every copy in doubt: nothing is reused.
    Result<PathSet> journal = read_placing_journal(layout.journal_path());
    PathSet uncertain = journal ? std::move(journal.value()) : PathSet{};
    const PreviousRecords no_previous;
    PasswordCheck password_check(layout, previous.records(), repository.name);

    const NameSet kept_versions = list_kept_versions(layout);

    RunContext context;
    context.kept_versions = &kept_versions;
    context.source_root = source_root;
    context.layout = &layout;
    context.staging_folder = staging_folder;
    context.password = &password;
    context.previous = journal ? &previous : &no_previous;
    context.uncertain = &uncertain;
    context.password_check = &password_check;

    // Files are worked on in parallel; the records keep discovery order and a
    // failure reports the earliest failing file, as one file at a time would.
    const size_t workers = worker_count();
    std::vector<WorkerScratch> scratch(workers);
    ProgressTracker progress(hooks.progress, relative_texts.size(),
                             hooks.progress ? total_size_of(source_root, relative_texts) : 0);
    Result<std::vector<PendingFile>> worked =
        map_in_order<PendingFile>(relative_texts.size(), workers, [&](size_t item, size_t worker) {
            Result<PendingFile> file =
                archive_file(context, std::move(relative_texts[item]), scratch[worker]);
            if (file) {
                progress.file_done(static_cast<uint64_t>(file->file_size));
            }
            return file;
        });
    if (!worked) {
        return error(worked.error());
    }
    scratch.clear();
    std::vector<PendingFile> files;
    files.reserve(worked->size());
    for (PendingFile& file : *worked) {
        if (file.left_out) {
            warn(*file.left_out);
        } else {
            files.push_back(std::move(file));
        }
    }
    int64_t total_size = 0;
    std::vector<StagedCopy> staged;
    for (const PendingFile& file : files) {
        total_size += file.file_size;
        if (file.staged) {
            staged.push_back(StagedCopy{&file.relative_text,
                                        layout.copy_name(file.relative_text).value_or(fs::path()),
                                        &file.sha256_hash});
        }
    }

    if (Status made = make_private_folder(layout.folder()); !made) {
        return error("Failed to create target directory: " + made.error());
    }
    if (!staged.empty()) {
        // The copies reach the disk before the journal names them, and the
        // journal before the first older copy is replaced: after a power cut
        // or a stop the next run knows which copies are in doubt.
        (void)make_folders(layout.versions_folder());
        for (const StagedCopy& copy : staged) {
            uncertain.insert(*copy.relative_text);
        }
        Status journaled = sync_file_system(staging_folder);
        if (journaled) {
            journaled = write_placing_journal(layout.journal_path(), uncertain);
        }
        if (!journaled) {
            return error("Failed to move files to final destination: " + journaled.error());
        }
        // What a kept session recorded for a path whose copy is replaced: the
        // latest session's record, or in snapshot mode an older session's.
        RecordedContent recorded = [&](const std::string& text) -> std::optional<std::string> {
            if (const FileRecord* found = previous.find(text)) {
                return found->sha256_hash;
            }
            if (repository.one_way_sync) {
                return std::nullopt;
            }
            Result<std::optional<FileRecord>> newest =
                newest_file_record_of_path(catalog, repository.id, text);
            if (newest && newest->has_value()) {
                return (*newest)->sha256_hash;
            }
            return std::nullopt;
        };
        Status placed = place_staged_copies(layout, staging_folder, staged, recorded);
        if (placed) {
            placed = sync_file_system(layout.folder());
        }
        if (!placed) {
            return error("Failed to move files to final destination: " + placed.error());
        }
    }

    if (hooks.before_commit) {
        hooks.before_commit();
    }
    Result<int64_t> session_id = record_session(catalog, repository.id, files, total_size);
    if (!session_id) {
        return error("Database transactional logging failed: " + session_id.error());
    }
    // Committed: the copies in doubt are now the ones the newest session names.
    (void)clear_placing_journal(layout.journal_path());

    if (Status cleaned = staging.finish(); !cleaned) {
        return error("Failed to cleanup temp directory: " + cleaned.error());
    }

    if (repository.one_way_sync) {
        // The older sessions go first, so that no session the catalog keeps
        // ever names a copy that was deleted, even if the run stops here. The
        // session before this one is the latest one read at the start.
        Status dropped = delete_older_archive_sessions(catalog, repository.id, *session_id);
        if (!dropped) {
            warn("Warning: Failed to cleanup older archive histories from DB: " + dropped.error());
        } else {
            remove_vanished_copies(previous.records(), layout, files, warn);
            // Only the newest session is left: no set-aside copy is named any more.
            (void)remove_tree(layout.versions_folder());
        }
    }
    (void)remove_entry(layout.versions_folder());  // only when empty
    if (!repository.encrypt) {
        prune_empty_dirs(layout.folder(), layout.folder());
    }
    if (can_examine(layout.folder()) && is_effectively_empty(layout.folder())) {
        (void)remove_tree(layout.folder());
    }
    if (hooks.summary != nullptr) {
        *hooks.summary = summarize(previous, files);
    }
    return "Archive successfully completed. Files backup: " + std::to_string(files.size()) +
           ", total size: " + std::to_string(total_size) + " bytes.";
}

}  // namespace kivo
