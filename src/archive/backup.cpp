#include "archive/backup.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/archive_layout.h"
#include "archive/archive_tree.h"
#include "archive/background_flush.h"
#include "archive/backup_file.h"
#include "archive/confined_copies.h"
#include "archive/copy_placement.h"
#include "archive/discovery.h"
#include "archive/placing_journal.h"
#include "archive/previous_records.h"
#include "archive/reuse_rule.h"
#include "archive/work_pool.h"
#include "crypto/primitives.h"
#include "db/catalog_ops.h"
#include "db/timestamp.h"
#include "platform/confined_folder.h"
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
        if (Status set = set_permissions(folder, 0700); !set) {
            return error(set.error());
        }
    }
    return {};
}

// What a run keeps per file until its session is recorded: two indexes.
struct FileOutcome {
    static constexpr uint32_t k_none = UINT32_MAX;
    static constexpr uint32_t k_left_out = UINT32_MAX - 1;
    static constexpr uint16_t k_no_bits = UINT16_MAX;
    uint32_t previous = k_none;      // its path's record in the previous session
    uint32_t copy = k_none;          // its new copy in RunCopies, or k_left_out
    uint16_t kept_bits = k_no_bits;  // a plain record that stands: its copy's permission bits
};

// The new copies of a run and the warnings of its files left out or changed while read, gathered
// from every worker thread. A deque, so a first run of a million files never moves (and briefly
// doubles) what it holds.
class RunCopies {
  public:
    uint32_t add(NewCopy copy) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_copies.push_back(std::move(copy));
        return static_cast<uint32_t>(m_copies.size() - 1);
    }
    void leave_out(size_t item, std::string warning, bool unreadable) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_left_out.emplace_back(item, std::move(warning));
        if (unreadable) {
            m_unreadable_items.push_back(item);
        }
    }
    // A file kept although it changed during every read.
    void changed_while_read(size_t item, std::string warning) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_left_out.emplace_back(item, std::move(warning));
        ++m_changed_while_read;
    }
    // The files left out because the system refused to read them.
    const std::vector<size_t>& unreadable_items() const { return m_unreadable_items; }
    size_t changed_while_read() const { return m_changed_while_read; }
    const NewCopy& operator[](uint32_t index) const { return m_copies[index]; }

    // The warnings in discovery order, once the workers are done.
    std::vector<std::pair<size_t, std::string>> take_warnings() {
        std::sort(m_left_out.begin(), m_left_out.end());
        return std::move(m_left_out);
    }

  private:
    std::mutex m_mutex;
    std::deque<NewCopy> m_copies;
    std::vector<std::pair<size_t, std::string>> m_left_out;
    std::vector<size_t> m_unreadable_items;
    size_t m_changed_while_read = 0;
};

// The fields of one file's record: the previous record's when it stands, else
// its new copy's. `hex` holds the digest text until the next call.
NewFileRecord record_fields(std::string_view relative_text, const FileOutcome& outcome,
                            const PreviousRecords& previous, const RunCopies& copies,
                            std::string& hex) {
    NewFileRecord fields;
    fields.relative_path = relative_text;
    if (outcome.copy == FileOutcome::k_none) {
        const PreviousRecord record = previous.record(outcome.previous);
        fields.file_size = record.file_size;
        fields.mtime = record.mtime;
        hex = to_hex(*record.digest);  // it stood, so its digest is one
        fields.iv = record.iv;
        fields.salt = record.salt;
        fields.permissions = outcome.kept_bits != FileOutcome::k_no_bits
                                 ? std::optional<uint32_t>(outcome.kept_bits)
                                 : record.permissions;
    } else {
        const NewCopy& copy = copies[outcome.copy];
        fields.file_size = copy.file_size;
        fields.mtime = copy.mtime;
        hex = to_hex(copy.digest);
        if (copy.sealing) {
            fields.iv = copy.sealing->iv;
            fields.salt = copy.sealing->salt;
        }
        fields.permissions = copy.permissions;
    }
    fields.sha256_hash = hex;
    return fields;
}

// The session row and all its file records, committed together or not at all.
Result<int64_t> record_session(Catalog& catalog, int64_t repo_id, size_t file_count,
                               int64_t total_size,
                               const std::function<NewFileRecord(size_t)>& record) {
    Result<CatalogTransaction> transaction = begin_transaction(catalog);
    if (!transaction) {
        return error(transaction.error());
    }
    Result<int64_t> session_id = create_archive_session(
        catalog, repo_id, static_cast<int64_t>(file_count), total_size, std::nullopt);
    if (!session_id) {
        return error(session_id.error());
    }
    Status inserted = insert_file_records(catalog, *session_id, file_count, record);
    if (!inserted) {
        return error(inserted.error());
    }
    Status committed = transaction->commit();
    if (!committed) {
        return error(committed.error());
    }
    return session_id;
}

// True when `folder` is a real folder reached from the repository archive
// folder without passing a link.
bool is_own_folder(const ArchiveLayout& layout, const fs::path& folder) {
    Result<std::optional<FileInfo>> info = copy_info(layout, folder);
    return info && info->has_value() && (*info)->kind == FileInfo::Kind::directory;
}

// One-way sync: deletes the archived copies of the previous session's files
// that this run no longer archives, with the folders they leave effectively empty.
void remove_vanished_copies(const std::vector<PreviousRecord>& vanished,
                            const ArchiveLayout& layout, const LineSink& warn) {
    for (const PreviousRecord& record : vanished) {
        std::optional<fs::path> copy = layout.copy_path(record.relative_path);
        if (!copy || !is_strictly_below(*copy, layout.folder()) ||
            is_strictly_below(*copy, layout.versions_folder()) ||
            *copy == layout.versions_folder()) {
            warn("Warning: Failed to remove deleted file from backup '" +
                 std::string(record.relative_path) +
                 "': path is outside the repository archive folder");
            continue;
        }
        if (Status removed = remove_copy(layout, *copy); !removed) {
            warn("Warning: Failed to remove deleted file from backup '" + path_to_text(*copy) +
                 "': " + removed.error());
        }
        if (layout.encrypted()) {
            continue;
        }
        for (fs::path folder = copy->parent_path();
             is_strictly_below(folder, layout.folder()) && is_own_folder(layout, folder) &&
             is_effectively_empty(folder);
             folder = folder.parent_path()) {
            (void)remove_copy(layout, folder, true);
        }
    }
}

// Removes what failed or stopped runs of this repository left in the archive
// folder (its lock is held, so none of them is still running).
void remove_stale_staging_folders(const WritableArchive& archive, const ArchiveLayout& layout) {
    std::vector<fs::path> stale;
    if (auto entries = list_folder(archive.root())) {
        for (const FolderEntry& entry : *entries) {
            if (layout.is_staging_name(path_to_text(entry.name))) {
                stale.push_back(archive.root() / entry.name);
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

// The sizes of the files to archive, for progress in bytes; a file that
// cannot be examined counts as empty.
uint64_t total_size_of(const fs::path& root, const RelativeTextList& relative_texts) {
    uint64_t total = 0;
    for (size_t i = 0; i < relative_texts.size(); ++i) {
        Result<FileInfo> info =
            file_info(root / path_from_text(relative_texts[i]), LinkPolicy::refuse);
        total += info ? info->size : 0;
    }
    return total;
}

BackupSummary summarize(const PreviousRecords& previous, const std::vector<FileOutcome>& outcomes,
                        const RunCopies& copies, const std::vector<bool>& matched) {
    BackupSummary summary;
    for (const FileOutcome& outcome : outcomes) {
        if (outcome.copy == FileOutcome::k_left_out) {
            continue;
        }
        const bool known = outcome.previous != FileOutcome::k_none;
        if (outcome.copy == FileOutcome::k_none) {
            ++summary.unchanged_files;
            summary.total_bytes +=
                static_cast<uint64_t>(previous.record(outcome.previous).file_size);
            continue;
        }
        const uint64_t size = static_cast<uint64_t>(copies[outcome.copy].file_size);
        ++(known ? summary.changed_files : summary.new_files);
        summary.total_bytes += size;
        summary.bytes_copied += size;
    }
    // Only the record a lookup finds is ever matched: a path listed twice counts once.
    const auto still_present =
        static_cast<size_t>(std::count(matched.begin(), matched.end(), true));
    summary.removed_files = previous.size() - still_present;
    return summary;
}

}  // namespace

std::string encrypted_file_name(std::string_view relative_path_text) {
    return to_hex(sha256(relative_path_text));
}

Result<std::string> run_backup(const Repository& repository, const WritableArchive& archive,
                               const std::vector<std::string>& global_exclude, Catalog& catalog,
                               const std::optional<std::string>& password, const LineSink& warn,
                               const BackupHooks& hooks) {
    const fs::path source_root = path_from_text(repository.path);
    std::vector<std::string> unreadable_folders;
    std::vector<LeftOutEntry> left_out;  // only for the summary
    Result<RelativeTextList> discovered =
        discover_run_files(repository.path, path_to_text(archive.root()), global_exclude, warn,
                           true, &unreadable_folders, repository.keep_regenerable,
                           hooks.summary != nullptr ? &left_out : nullptr);
    if (!discovered) {
        return error(discovered.error());
    }
    const RelativeTextList& relative_texts = discovered.value();
    // A file is named by its index in the run's outcomes and copies.
    if (relative_texts.size() >= FileOutcome::k_left_out) {
        return error("Too many files to archive in one run: " +
                     std::to_string(relative_texts.size()));
    }
    Result<std::optional<ArchiveSession>> latest = latest_archive_session(catalog, repository.id);
    if (!latest) {
        return error(previous_session_error(archive.folder(), latest.error()));
    }
    if (relative_texts.empty() && !latest->has_value()) {
        return std::string(k_nothing_to_archive);
    }
    if (std::optional<std::string> refused =
            emptied_source_refusal(repository, relative_texts.size(), *latest, hooks.allow_empty)) {
        return error(std::move(*refused));
    }
    if (hooks.after_discovery) {
        hooks.after_discovery();
    }

    Result<ArchiveLayout> laid_out = archive.layout(repository);
    if (!laid_out) {
        return error(laid_out.error());
    }
    const ArchiveLayout& layout = *laid_out;
    // A link where the repository archive folder or its versions folder
    // belongs is removed, never entered: what it leads to is no copy.
    clear_foreign_folder_entry(layout.folder());
    clear_foreign_folder_entry(layout.versions_folder());
    remove_stale_staging_folders(archive, layout);
    const fs::path staging_folder = layout.staging_folder(compact_local_timestamp_now());
    if (Status made = make_private_folder(staging_folder); !made) {
        return error("Failed to create temporary backup directory: " + made.error());
    }
    StagingCleanup staging(staging_folder);

    // The latest session's records, as read at the start. A catalog that
    // cannot give them is damaged: going on would copy everything again and
    // keep nothing of what a one-way run must delete.
    PreviousRecords previous;
    if (latest->has_value()) {
        // Most of the files are usually the latest session's.
        previous.reserve(relative_texts.size(), relative_texts.text_bytes());
        if (Status read = read_session_records(catalog, (*latest)->id, previous); !read) {
            return error(previous_session_error(archive.folder(), read.error()));
        }
    }
    // What a kept session recorded for a path whose copy is replaced: the
    // latest session's record, or in snapshot mode an older session's.
    RecordedContent recorded = [&](std::string_view text) -> std::optional<std::string> {
        const std::optional<PreviousRecord> found = previous.find(text);
        if (found && found->digest) {
            return found->sha256_hex();
        }
        if (!found && repository.one_way_sync) {
            return std::nullopt;
        }
        // Also a latest record whose text is no digest: the catalog has it as it is.
        Result<std::optional<FileRecord>> newest =
            newest_file_record_of_path(catalog, repository.id, std::string(text));
        if (newest && newest->has_value()) {
            return (*newest)->sha256_hash;
        }
        return std::nullopt;
    };
    // A journal that cannot be read leaves every copy in doubt: nothing is reused.
    Result<PathSet> journal = read_placing_journal(layout);
    PathSet uncertain = journal ? std::move(journal.value()) : PathSet{};
    // A run that placed copies and never committed left copies that no kept
    // session names, and set-aside ones that belong in place again.
    if (journal && !uncertain.empty()) {
        undo_uncommitted_placing(layout, uncertain, recorded);
    }
    const PreviousRecords no_previous;
    PasswordCheck password_check(layout, previous, repository.name);
    // Copies that a good password does not open are damaged: made anew, never kept.
    if (repository.encrypt && password) {
        for (size_t index : password_check.damaged_copies(*password)) {
            uncertain.insert(std::string(previous.record(index).relative_path));
        }
    }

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
    context.after_read_pass = &hooks.after_read_pass;
    // The root is opened once; every file is opened below it.
    Result<ConfinedFolder> source_folder = ConfinedFolder::open_root(source_root);
    if (!source_folder) {
        return error("Failed to read directory '" + path_to_text(source_root) +
                     "': " + source_folder.error());
    }
    context.source_folder = &source_folder.value();

    // Files are worked on in parallel; the records keep discovery order and a
    // failure reports the earliest failing file, as one file at a time would.
    const size_t workers = worker_count();
    std::vector<WorkerScratch> scratch(workers);
    ProgressTracker progress(hooks.progress, relative_texts.size(),
                             hooks.progress ? total_size_of(source_root, relative_texts) : 0);
    std::vector<FileOutcome> outcomes(relative_texts.size());
    RunCopies copies;
    EarliestError earliest;
    BackgroundFlush flushing([&] { (void)sync_file_system(staging_folder); },
                             std::chrono::milliseconds(50));
    run_indexed(relative_texts.size(), workers, [&](size_t item, size_t worker) {
        Result<FileWork> work = archive_file(context, relative_texts[item], scratch[worker]);
        if (!work) {
            earliest.offer(item, work.error());
            return false;
        }
        FileOutcome& outcome = outcomes[item];
        if (work->kept_permissions) {
            outcome.kept_bits = static_cast<uint16_t>(*work->kept_permissions & 07777);
        }
        if (work->previous) {
            outcome.previous = static_cast<uint32_t>(*work->previous);
        } else if (context.previous != &previous) {
            // Nothing was reused, yet the file still stands for its record:
            // its path is no vanished one, and it counts as changed.
            if (std::optional<PreviousRecord> known = previous.find(relative_texts[item])) {
                outcome.previous = static_cast<uint32_t>(known->index);
            }
        }
        if (work->left_out) {
            outcome.copy = FileOutcome::k_left_out;
            copies.leave_out(item, std::move(*work->left_out), work->unreadable);
            return true;
        }
        if (work->changed_while_read) {
            copies.changed_while_read(item, std::move(*work->changed_while_read));
        }
        int64_t size = 0;
        if (work->copy) {
            size = work->copy->file_size;
            outcome.copy = copies.add(std::move(*work->copy));
        } else {
            size = context.previous->record(outcome.previous).file_size;
        }
        progress.file_done(static_cast<uint64_t>(size));
        return true;
    });
    flushing.stop();
    if (std::optional<std::string> failure = earliest.take()) {
        return error(std::move(*failure));
    }
    scratch.clear();
    for (auto& [item, warning] : copies.take_warnings()) {
        warn(warning);
    }

    // The files recorded, the previous records they matched, the copies to place.
    size_t file_count = 0;
    int64_t total_size = 0;
    std::vector<bool> matched(previous.record_count(), false);
    std::vector<StagedCopy> staged;
    staged.reserve(static_cast<size_t>(std::count_if(
        outcomes.begin(), outcomes.end(),
        [](const FileOutcome& outcome) { return outcome.copy < FileOutcome::k_left_out; })));
    std::string hex;
    for (size_t item = 0; item < outcomes.size(); ++item) {
        const FileOutcome& outcome = outcomes[item];
        if (outcome.copy == FileOutcome::k_left_out) {
            continue;
        }
        ++file_count;
        if (outcome.previous != FileOutcome::k_none) {
            matched[outcome.previous] = true;
        }
        if (outcome.copy == FileOutcome::k_none) {
            total_size += previous.record(outcome.previous).file_size;
        } else {
            total_size += copies[outcome.copy].file_size;
            staged.push_back(StagedCopy{relative_texts[item], &copies[outcome.copy].digest});
        }
    }
    // What could not be read keeps its last copy: recorded again as it was.
    std::vector<std::string> unreadable = std::move(unreadable_folders);
    for (size_t item : copies.unreadable_items()) {
        unreadable.emplace_back(relative_texts[item]);
    }
    const std::vector<size_t> kept_unread =
        records_kept_unread(previous, matched, unreadable, uncertain);
    if (!kept_unread.empty()) {
        warn("Warning: " + std::to_string(kept_unread.size()) +
             " file(s) that could not be read keep their copies from the previous session");
    }
    for (size_t index : kept_unread) {
        matched[index] = true;
        ++file_count;
        total_size += previous.record(index).file_size;
    }

    clear_foreign_folder_entry(layout.folder());
    if (Status made = make_private_folder(layout.folder()); !made) {
        return error("Failed to create target directory: " + made.error());
    }
    if (!staged.empty()) {
        // The copies reach the disk before the journal names them, and the
        // journal before the first older copy is replaced: after a power cut
        // or a stop the next run knows which copies are in doubt.
        clear_foreign_folder_entry(layout.versions_folder());
        (void)make_copy_folder(layout, layout.versions_folder());
        Status journaled = sync_file_system(staging_folder);
        if (journaled) {
            journaled = write_placing_journal(layout, uncertain, staged.size(),
                                              [&](size_t i) { return staged[i].relative_text; });
        }
        if (!journaled) {
            return error("Failed to move files to final destination: " + journaled.error());
        }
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
    // The records in discovery order, left-out files passed over, then those
    // kept unread.
    const size_t discovered_count = file_count - kept_unread.size();
    size_t next_item = 0;
    Result<int64_t> session_id =
        record_session(catalog, repository.id, file_count, total_size, [&](size_t index) {
            if (index >= discovered_count) {
                FileOutcome kept;
                kept.previous = static_cast<uint32_t>(kept_unread[index - discovered_count]);
                return record_fields(previous.record(kept.previous).relative_path, kept, previous,
                                     copies, hex);
            }
            while (outcomes[next_item].copy == FileOutcome::k_left_out) {
                ++next_item;
            }
            const size_t item = next_item++;
            return record_fields(relative_texts[item], outcomes[item], previous, copies, hex);
        });
    if (!session_id) {
        return error("Database transactional logging failed: " + session_id.error());
    }
    // Committed: the copies in doubt are now the ones the newest session names.
    (void)clear_placing_journal(layout);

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
            const std::vector<PreviousRecord> vanished = vanished_records(
                previous, matched, outcomes.size(), [&](size_t item) -> std::string_view {
                    // A file left out keeps no copy: an empty text matches no record.
                    return outcomes[item].copy == FileOutcome::k_left_out ? std::string_view()
                                                                          : relative_texts[item];
                });
            remove_vanished_copies(vanished, layout, warn);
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
        *hooks.summary = summarize(previous, outcomes, copies, matched);
        hooks.summary->unreadable_entries = unreadable.size();
        hooks.summary->kept_unread = kept_unread.size();
        hooks.summary->changed_while_read = copies.changed_while_read();
        for (const LeftOutEntry& entry : left_out) {
            hooks.summary->regenerable_left_out += entry.kind == LeftOutEntry::Kind::regenerable;
            hooks.summary->links_skipped += entry.kind == LeftOutEntry::Kind::link;
        }
    }
    return "Archive successfully completed. Files backup: " + std::to_string(file_count) +
           ", total size: " + std::to_string(total_size) + " bytes.";
}

}  // namespace kivo
