// The second half of a backup run: from the staged copies to the recorded
// session, then the one-way deletions and the pruning.
#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "archive/archive_tree.h"
#include "archive/backup_run.h"
#include "archive/confined_copies.h"
#include "archive/work_pool.h"
#include "crypto/primitives.h"
#include "db/catalog_ops.h"
#include "platform/dir_list.h"
#include "platform/fs.h"
#include "platform/name_text.h"
#include "platform/text.h"

namespace kivo {

namespace {

// True when `path` lies below `base`, compared component by component, so a
// walk up from an archived copy never leaves the repository archive folder.
bool is_strictly_below(const fs::path& path, const fs::path& base) {
    auto [base_end, path_end] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
    return base_end == base.end() && path_end != path.end();
}

// True when `folder` is a real folder reached from the repository archive
// folder without passing a link.
bool is_own_folder(const ArchiveLayout& layout, const fs::path& folder) {
    Result<std::optional<FileInfo>> info = copy_info(layout, folder);
    return info && info->has_value() && (*info)->kind == FileInfo::Kind::directory;
}

// The folders that hold the staged copies, relative to the staging folder and
// to the repository archive folder alike, and every folder above them: "" for
// the root, then each other folder once. The texts point into the copies'.
std::vector<std::string_view> folders_of(const std::vector<StagedCopy>& staged, bool encrypted) {
    std::vector<std::string_view> folders{std::string_view()};
    if (encrypted) {
        return folders;  // every encrypted copy sits in the root
    }
    constexpr char separator = static_cast<char>(fs::path::preferred_separator);
    std::unordered_set<std::string_view> seen;
    std::string_view last;  // copies of one folder come one after the other
    for (const StagedCopy& copy : staged) {
        const size_t end = copy.relative_text.rfind(separator);
        std::string_view folder =
            end == std::string_view::npos ? std::string_view() : copy.relative_text.substr(0, end);
        if (folder == last) {
            continue;
        }
        last = folder;
        while (!folder.empty() && seen.insert(folder).second) {
            folders.push_back(folder);
            const size_t up = folder.rfind(separator);
            folder = up == std::string_view::npos ? std::string_view() : folder.substr(0, up);
        }
    }
    return folders;
}

// Threads that flush the staged copies, most of the time each waiting for the
// disk: the more flushes wait at once, the fewer times the device's cache is
// flushed for all of them.
constexpr size_t k_flushing_threads = 64;

// The folder at the relative text `text` below `root`; "" is the root itself.
fs::path folder_below(const fs::path& root, std::string_view text) {
    return text.empty() ? root : root / path_from_name_text(text);
}

// The session row and all its file records, committed together or not at all.
Result<int64_t> record_session(Catalog& catalog, int64_t repo_id, size_t file_count,
                               int64_t total_size,
                               const std::function<NewFileRecord(size_t)>& record) {
    KIVO_TRY_ASSIGN(CatalogTransaction transaction, begin_transaction(catalog));
    KIVO_TRY_ASSIGN(const int64_t session_id,
                    create_archive_session(catalog, repo_id, static_cast<int64_t>(file_count),
                                           total_size, std::nullopt));
    KIVO_TRY(insert_file_records(catalog, session_id, file_count, record));
    KIVO_TRY(transaction.commit());
    return session_id;
}

}  // namespace

Status BackupRun::journal_copies() {
    clear_foreign_folder_entry(m_layout.folder());
    m_made_repository_folder = is_absent(m_layout.folder());
    if (Status made = make_private_folder(m_layout.folder()); !made) {
        return error("Failed to create target directory: " + made.error());
    }
    if (m_staged.empty()) {
        return {};
    }
    // The copies reach the disk before the journal names them (each was
    // flushed as it was finished; here their folders' entries follow), and
    // the journal before the first older copy is replaced: after a power cut
    // or a stop the next run knows which copies are in doubt.
    clear_foreign_folder_entry(m_layout.versions_folder());
    (void)make_copy_folder(m_layout, m_layout.versions_folder());
    // The folders first: on a journalling file system that commits the
    // metadata of every copy at once, and each copy's own flush after it
    // waits for little more than the device. Many wait side by side, so the
    // system serves them together.
    m_copy_folders = folders_of(m_staged, m_layout.encrypted());
    Status journaled =
        for_each_in_order(m_copy_folders.size(), worker_count(), [&](size_t i, size_t) {
            return sync_folder(folder_below(m_staging_folder, m_copy_folders[i]));
        });
    if (journaled) {
        journaled = for_each_in_order(m_staged.size(), k_flushing_threads, [&](size_t i, size_t) {
            std::optional<fs::path> name = m_layout.copy_name(m_staged[i].relative_text);
            return name ? finish_sync(m_staging_folder / *name) : Status{};
        });
    }
    if (journaled) {
        journaled = write_placing_journal(m_layout, m_uncertain, m_staged.size(),
                                          [&](size_t i) { return m_staged[i].relative_text; });
    }
    if (!journaled) {
        return error("Failed to move files to final destination: " + journaled.error());
    }
    return {};
}

Status BackupRun::place_copies() {
    if (m_staged.empty()) {
        return {};
    }
    Status placed =
        place_staged_copies(m_layout, m_staging_folder, m_staged,
                            [this](std::string_view text) { return recorded_content(text); });
    // The renames reach the disk before the session that names them is
    // committed: every folder a copy went into or was made on the way, and
    // the versions folder where older copies were set aside. (What leaves the
    // staging folder needs no flush: a later run removes what is left there.)
    if (placed) {
        placed = for_each_in_order(m_copy_folders.size(), worker_count(), [&](size_t i, size_t) {
            return sync_copy_folder(m_layout, folder_below(m_layout.folder(), m_copy_folders[i]));
        });
    }
    if (placed && copy_exists(m_layout, m_layout.versions_folder())) {
        placed = sync_copy_folder(m_layout, m_layout.versions_folder());
    }
    if (placed && m_made_repository_folder) {
        placed = sync_folder(m_layout.folder().parent_path());
    }
    if (!placed) {
        return error("Failed to move files to final destination: " + placed.error());
    }
    return {};
}

Status BackupRun::commit() {
    if (m_hooks.before_commit) {
        m_hooks.before_commit();
    }
    // The records in discovery order, left-out files passed over, then those
    // kept unread.
    const size_t discovered_count = m_file_count - m_kept_unread.size();
    size_t next_item = 0;
    std::string hex;
    Result<int64_t> session_id =
        record_session(m_catalog, m_repository.id, m_file_count, m_total_size, [&](size_t index) {
            if (index >= discovered_count) {
                FileOutcome kept;
                kept.previous = static_cast<uint32_t>(m_kept_unread[index - discovered_count]);
                return record_fields(m_previous.record(kept.previous).relative_path, kept, hex);
            }
            while (m_outcomes[next_item].copy == FileOutcome::k_left_out) {
                ++next_item;
            }
            const size_t item = next_item++;
            return record_fields(m_files[item], m_outcomes[item], hex);
        });
    if (!session_id) {
        return error("Database transactional logging failed: " + session_id.error());
    }
    m_session_id = *session_id;
    // Committed: the copies in doubt are now the ones the newest session names.
    (void)clear_placing_journal(m_layout);
    if (Status cleaned = m_staging->finish(); !cleaned) {
        return error("Failed to cleanup temp directory: " + cleaned.error());
    }
    return {};
}

// The fields of one file's record: the previous record's when it stands, else
// its new copy's. `hex` holds the digest text until the next call.
NewFileRecord BackupRun::record_fields(std::string_view relative_text, const FileOutcome& outcome,
                                       std::string& hex) const {
    NewFileRecord fields;
    fields.relative_path = relative_text;
    if (outcome.copy == FileOutcome::k_none) {
        const PreviousRecord record = m_previous.record(outcome.previous);
        fields.file_size = record.file_size;
        fields.mtime = record.mtime;
        hex = to_hex(*record.digest);  // it stood, so its digest is one
        fields.iv = record.iv;
        fields.salt = record.salt;
        fields.permissions = outcome.kept_bits != FileOutcome::k_no_bits
                                 ? std::optional<uint32_t>(outcome.kept_bits)
                                 : record.permissions;
    } else {
        const NewCopy& copy = m_copies[outcome.copy];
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

void BackupRun::drop_vanished() {
    if (!m_repository.one_way_sync) {
        return;
    }
    // The older sessions go first, so that no session the catalog keeps ever
    // names a copy that was deleted, even if the run stops here. The session
    // before this one is the latest one read at the start.
    Status dropped = delete_older_archive_sessions(m_catalog, m_repository.id, m_session_id);
    if (!dropped) {
        m_warn("Warning: Failed to cleanup older archive histories from DB: " + dropped.error());
        return;
    }
    const std::vector<PreviousRecord> vanished = vanished_records(
        m_previous, m_matched, m_outcomes.size(), [&](size_t item) -> std::string_view {
            // A file left out keeps no copy: an empty text matches no record.
            return m_outcomes[item].copy == FileOutcome::k_left_out ? std::string_view()
                                                                    : m_files[item];
        });
    remove_vanished_copies(vanished);
    // Only the newest session is left: no set-aside copy is named any more.
    (void)remove_tree(m_layout.versions_folder());
}

// True when `text`, a record's text written before names were encoded, holds
// U+FDD0 as it is: its name's text is another now, yet both name one plain
// copy, which this run may have placed anew. Such texts are rare; the run's
// files are looked through only for them.
bool BackupRun::names_a_kept_copy(std::string_view text) const {
    if (text.find(k_name_escape) == std::string_view::npos) {
        return false;
    }
    const std::string current = name_to_text(name_from_text(text));
    if (current == text) {
        return false;
    }
    for (size_t item = 0; item < m_files.size(); ++item) {
        if (m_files[item] == current && m_outcomes[item].copy != FileOutcome::k_left_out) {
            return true;
        }
    }
    return false;
}

// Deletes the archived copies of the previous session's files that this run
// no longer archives, with the folders they leave effectively empty.
void BackupRun::remove_vanished_copies(const std::vector<PreviousRecord>& vanished) const {
    for (const PreviousRecord& record : vanished) {
        if (!m_layout.encrypted() && names_a_kept_copy(record.relative_path)) {
            continue;
        }
        std::optional<fs::path> copy = m_layout.copy_path(record.relative_path);
        if (!copy || !is_strictly_below(*copy, m_layout.folder()) ||
            is_strictly_below(*copy, m_layout.versions_folder()) ||
            *copy == m_layout.versions_folder()) {
            m_warn("Warning: Failed to remove deleted file from backup '" +
                   shown_name_text(record.relative_path) +
                   "': path is outside the repository archive folder");
            continue;
        }
        if (Status removed = remove_copy(m_layout, *copy); !removed) {
            m_warn("Warning: Failed to remove deleted file from backup '" + shown_path(*copy) +
                   "': " + removed.error());
        }
        if (m_layout.encrypted()) {
            continue;
        }
        for (fs::path folder = copy->parent_path();
             is_strictly_below(folder, m_layout.folder()) && is_own_folder(m_layout, folder) &&
             is_effectively_empty(folder);
             folder = folder.parent_path()) {
            (void)remove_copy(m_layout, folder, true);
        }
    }
}

void BackupRun::prune() {
    (void)remove_entry(m_layout.versions_folder());  // only when empty
    if (!m_repository.encrypt) {
        prune_empty_dirs(m_layout.folder(), m_layout.folder());
    }
    if (can_examine(m_layout.folder()) && is_effectively_empty(m_layout.folder())) {
        (void)remove_tree(m_layout.folder());
    }
}

// True when the file's copy was in doubt and made again with the content its
// previous record names: the source had not changed, the copy had.
bool BackupRun::is_copied_again(const FileOutcome& outcome, const NewCopy& copy) const {
    if (m_uncertain.empty()) {
        return false;
    }
    const PreviousRecord previous = m_previous.record(outcome.previous);
    return previous.digest && *previous.digest == copy.digest &&
           m_uncertain.count(std::string(previous.relative_path)) != 0;
}

BackupSummary BackupRun::summary() const {
    BackupSummary summary;
    summary.git_state = m_git_state;
    summary.recorded_files = m_file_count;
    summary.recorded_bytes = m_total_size;
    for (const FileOutcome& outcome : m_outcomes) {
        if (outcome.copy == FileOutcome::k_left_out) {
            continue;
        }
        if (outcome.copy == FileOutcome::k_none) {
            ++summary.unchanged_files;
            summary.total_bytes +=
                static_cast<uint64_t>(m_previous.record(outcome.previous).file_size);
            continue;
        }
        const NewCopy& copy = m_copies[outcome.copy];
        const uint64_t size = static_cast<uint64_t>(copy.file_size);
        if (outcome.previous == FileOutcome::k_none) {
            ++summary.new_files;
        } else {
            ++summary.changed_files;
            summary.copied_again += is_copied_again(outcome, copy) ? 1 : 0;
        }
        summary.total_bytes += size;
        summary.bytes_copied += size;
    }
    // Only the record a lookup finds is ever matched: a path listed twice counts once.
    const auto still_present =
        static_cast<size_t>(std::count(m_matched.begin(), m_matched.end(), true));
    summary.removed_files = m_previous.size() - still_present;
    summary.unreadable_entries = m_unreadable.size();
    summary.kept_unread = m_kept_unread.size();
    summary.changed_while_read = m_copies.changed_while_read();
    summary.git_refused_folders = m_git_refused.size();
    for (const LeftOutEntry& entry : m_left_out) {
        const bool regenerable = entry.kind == LeftOutEntry::Kind::regenerable;
        summary.regenerable_left_out += regenerable;
        summary.regenerable_folders += regenerable && entry.is_folder;
        summary.regenerable_folder_files += regenerable && entry.is_folder ? entry.files : 0;
        summary.links_skipped += entry.kind == LeftOutEntry::Kind::link;
        summary.left_out_in_tracked_files += entry.in_tracked_folder && !entry.is_folder;
        summary.left_out_in_tracked_folders += entry.in_tracked_folder && entry.is_folder;
    }
    summary.missed = count_missed(m_left_out);
    return summary;
}

}  // namespace kivo
