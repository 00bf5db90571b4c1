#include "archive/backup_run.h"

#include <algorithm>
#include <utility>

#include "archive/archive_tree.h"
#include "archive/confined_copies.h"
#include "archive/work_pool.h"
#include "db/catalog_ops.h"
#include "db/timestamp.h"
#include "platform/confined_folder.h"
#include "platform/dir_list.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/name_text.h"
#include "platform/text.h"

namespace kivo {

namespace {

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

// The sizes of the files to archive, for progress in bytes; a file that
// cannot be examined counts as empty.
uint64_t total_size_of(const fs::path& root, const RelativeTextList& relative_texts) {
    uint64_t total = 0;
    for (size_t i = 0; i < relative_texts.size(); ++i) {
        Result<FileInfo> info =
            file_info(root / path_from_name_text(relative_texts[i]), LinkPolicy::refuse);
        total += info ? info->size : 0;
    }
    return total;
}

// How many files in a row a worker takes: enough that the workers copy the
// new files of a large tree into different folders, few enough that the last
// runs end together. Only new files count: a file that a run merely hashes
// again gains nothing from its neighbours, and a run of large ones would keep
// one worker hashing while the others wait. Encrypted copies all go into one
// folder, so their runs would only bunch the large files.
size_t run_length(const RelativeTextList& files, const PreviousRecords& previous,
                  const ArchiveLayout& layout, size_t workers) {
    if (layout.encrypted()) {
        return 1;
    }
    size_t new_files = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        new_files += previous.find(files[i]) ? 0 : 1;
    }
    return std::clamp<size_t>(new_files / (workers * 16), 1, 256);
}

}  // namespace

Status make_private_folder(const fs::path& folder) {
    KIVO_TRY_ASSIGN(const bool made, make_folders(folder));
    if (made) {
        KIVO_TRY(set_permissions(folder, 0700));
    }
    return {};
}

StagingCleanup::StagingCleanup(fs::path folder) : m_folder(std::move(folder)) {}

StagingCleanup::~StagingCleanup() {
    if (!m_done) {
        (void)remove_tree(m_folder);
    }
}

Status StagingCleanup::finish() {
    m_done = true;
    return remove_tree(m_folder);
}

BackupRun::BackupRun(const Repository& repository, const WritableArchive& archive,
                     ArchiveLayout layout, const std::vector<std::string>& global_exclude,
                     Catalog& catalog, const std::optional<std::string>& password,
                     const LineSink& warn, const BackupHooks& hooks)
    : m_repository(repository),
      m_archive(archive),
      m_target_dir(path_to_text(archive.root())),
      m_global_exclude(global_exclude),
      m_catalog(catalog),
      m_password(password),
      m_warn(warn),
      m_hooks(hooks),
      m_source_root(path_from_text(repository.path)),
      m_layout(std::move(layout)),
      m_password_check(m_layout, m_previous, m_uncertain, repository.name, m_source_root),
      m_git_store(archive.folder().git_state_folder(repository.name), repository.encrypt) {}

Result<bool> BackupRun::discover() {
    DiscoveryOptions options;
    options.warn = m_warn;
    options.unreadable_folders = &m_unreadable_folders;
    options.keep_regenerable = m_repository.keep_regenerable;
    options.left_out = &m_left_out;
    options.git_refused = &m_git_refused;
    options.git_trees = m_repository.keep_git_state ? &m_git_trees : nullptr;
    options.count_left_out = DiscoveryOptions::Count::regenerable_files;
    options.ignore_content = &m_ignore_content;
    KIVO_TRY_ASSIGN(m_files,
                    discover_run_files(m_repository.path, m_target_dir, m_global_exclude, options));
    // A file is named by its index in the run's outcomes and copies.
    if (m_files.size() >= FileOutcome::k_left_out) {
        return error("Too many files to archive in one run: " + std::to_string(m_files.size()));
    }
    Result<std::optional<ArchiveSession>> latest =
        latest_archive_session(m_catalog, m_repository.id);
    if (!latest) {
        return error(previous_session_error(m_archive.folder(), latest.error()));
    }
    m_latest = std::move(latest).value();
    // A working tree's git state is worth a session even without a local file.
    if (m_files.empty() && !m_latest && m_git_trees.empty()) {
        return false;
    }
    if (std::optional<std::string> refused =
            emptied_source_refusal(m_repository, m_files.size(), m_latest, m_hooks.allow_empty)) {
        return error(std::move(*refused));
    }
    if (m_hooks.after_discovery) {
        m_hooks.after_discovery();
    }
    return true;
}

Status BackupRun::prepare_staging() {
    // A link where the repository archive folder or its versions folder
    // belongs is removed, never entered: what it leads to is no copy.
    clear_foreign_folder_entry(m_layout.folder());
    clear_foreign_folder_entry(m_layout.versions_folder());
    remove_stale_staging_folders(m_archive, m_layout);
    m_staging_folder = m_layout.staging_folder(compact_local_timestamp_now());
    if (Status made = make_private_folder(m_staging_folder); !made) {
        return error("Failed to create temporary backup directory: " + made.error());
    }
    m_staging.emplace(m_staging_folder);
    return {};
}

Status BackupRun::read_previous() {
    // The latest session's records, as read at the start. A catalog that
    // cannot give them is damaged: going on would copy everything again and
    // keep nothing of what a one-way run must delete.
    if (m_latest) {
        // Most of the files are usually the latest session's.
        m_previous.reserve(m_files.size(), m_files.text_bytes());
        if (Status read = read_session_records(m_catalog, m_latest->id, m_previous); !read) {
            return error(previous_session_error(m_archive.folder(), read.error()));
        }
    }
    // A journal that cannot be read leaves every copy in doubt: nothing is reused.
    Result<PathSet> journal = read_placing_journal(m_layout);
    m_journal_read = journal.ok();
    m_uncertain = journal ? std::move(journal.value()) : PathSet{};
    // A run that placed copies and never committed left copies that no kept
    // session names, and set-aside ones that belong in place again.
    if (m_journal_read && !m_uncertain.empty()) {
        undo_uncommitted_placing(m_layout, m_uncertain,
                                 [this](std::string_view text) { return recorded_content(text); });
    }
    // The password is tried now, whether or not a file will need a new copy:
    // a run with nothing changed would otherwise record a session under a
    // password the archive refuses. Copies that a good password does not open
    // are damaged: made anew, never kept.
    if (m_repository.encrypt && m_password) {
        KIVO_TRY(m_password_check.ensure(*m_password));
        for (size_t index : m_password_check.damaged_copies(*m_password)) {
            m_uncertain.insert(std::string(m_previous.record(index).relative_path));
        }
    }
    m_kept_versions = list_kept_versions(m_layout);
    return {};
}

// What a kept session recorded for a path whose copy is replaced: the latest
// session's record, or in snapshot mode an older session's.
Result<std::optional<std::string>> BackupRun::recorded_content(std::string_view text) const {
    const std::optional<PreviousRecord> found = m_previous.find(text);
    if (found && found->digest) {
        return std::optional<std::string>(found->sha256_hex());
    }
    if (!found && m_repository.one_way_sync) {
        return std::optional<std::string>();
    }
    // Also a latest record whose text is no digest: the catalog has it as it is.
    // An older session the catalog cannot give may name the copy: it stays.
    Result<std::optional<FileRecord>> newest =
        newest_file_record_of_path(m_catalog, m_repository.id, std::string(text));
    if (!newest) {
        return error("Failed to read an older session from the catalog '" +
                     path_to_text(m_archive.folder().catalog_path()) + "': " + newest.error());
    }
    if (newest->has_value()) {
        return std::optional<std::string>((*newest)->sha256_hash);
    }
    return std::optional<std::string>();
}

RunContext BackupRun::file_context() {
    RunContext context;
    context.kept_versions = &m_kept_versions;
    context.source_root = m_source_root;
    context.layout = &m_layout;
    context.staging_folder = m_staging_folder;
    context.password = &m_password;
    context.previous = m_journal_read ? &m_previous : &m_no_previous;
    context.uncertain = &m_uncertain;
    context.password_check = &m_password_check;
    context.after_read_pass = &m_hooks.after_read_pass;
    return context;
}

Status BackupRun::archive_files() {
    RunContext context = file_context();
    // The root is opened once; every file is opened below it.
    Result<ConfinedFolder> source_folder = ConfinedFolder::open_root(m_source_root);
    if (!source_folder) {
        return error("Failed to read directory '" + path_to_text(m_source_root) +
                     "': " + source_folder.error());
    }
    context.source_folder = &source_folder.value();

    // Files are worked on in parallel; the records keep discovery order and a
    // failure reports the earliest failing file, as one file at a time would.
    const size_t workers = worker_count();
    std::vector<WorkerScratch> scratch(workers);
    ProgressTracker progress(m_hooks.progress, m_files.size(),
                             m_hooks.progress ? total_size_of(m_source_root, m_files) : 0);
    m_outcomes.assign(m_files.size(), FileOutcome{});
    EarliestError earliest;
    run_indexed(
        m_files.size(), workers,
        [&](size_t item, size_t worker) {
            Result<FileWork> work = archive_file(context, m_files[item], scratch[worker]);
            if (!work) {
                earliest.offer(item, std::move(work).take_error());
                return false;
            }
            uint64_t size = 0;
            if (take_work(item, *work, size)) {
                progress.file_done(size);
            }
            return true;
        },
        run_length(m_files, *context.previous, m_layout, workers));
    if (std::optional<Error> failure = earliest.take()) {
        return std::move(*failure);
    }
    scratch.clear();
    for (auto& [item, warning] : m_copies.take_warnings()) {
        m_warn(warning);
    }
    // Counted with what discovery left out, for the summary.
    for (RunCopies::Missed& missed : m_copies.take_missed()) {
        m_left_out.push_back(LeftOutEntry{missed.kind, generic_relative_text(m_files[missed.item]),
                                          false, std::move(missed.cause)});
    }
    return {};
}

bool BackupRun::take_work(size_t item, FileWork& work, uint64_t& size) {
    FileOutcome& outcome = m_outcomes[item];
    if (work.kept_permissions) {
        outcome.kept_bits = static_cast<uint16_t>(*work.kept_permissions & 07777);
    }
    if (work.previous) {
        outcome.previous = static_cast<uint32_t>(*work.previous);
    } else if (!m_journal_read) {
        // Nothing was reused, yet the file still stands for its record:
        // its path is no vanished one, and it counts as changed.
        if (std::optional<PreviousRecord> known = m_previous.find(m_files[item])) {
            outcome.previous = static_cast<uint32_t>(known->index);
        }
    }
    if (work.left_out) {
        outcome.copy = FileOutcome::k_left_out;
        m_copies.leave_out(item, std::move(*work.left_out));
        return false;
    }
    if (work.changed_while_read) {
        m_copies.changed_while_read(item, std::move(*work.changed_while_read));
    }
    if (work.copy) {
        size = static_cast<uint64_t>(work.copy->file_size);
        outcome.copy = m_copies.add(std::move(*work.copy));
    } else {
        size = static_cast<uint64_t>(m_previous.record(outcome.previous).file_size);
    }
    return true;
}

void BackupRun::tally() {
    m_matched.assign(m_previous.record_count(), false);
    m_staged.reserve(static_cast<size_t>(std::count_if(
        m_outcomes.begin(), m_outcomes.end(),
        [](const FileOutcome& outcome) { return outcome.copy < FileOutcome::k_left_out; })));
    for (size_t item = 0; item < m_outcomes.size(); ++item) {
        const FileOutcome& outcome = m_outcomes[item];
        if (outcome.copy == FileOutcome::k_left_out) {
            continue;
        }
        ++m_file_count;
        if (outcome.previous != FileOutcome::k_none) {
            m_matched[outcome.previous] = true;
        }
        if (outcome.copy == FileOutcome::k_none) {
            m_total_size += m_previous.record(outcome.previous).file_size;
        } else {
            m_total_size += m_copies[outcome.copy].file_size;
            m_staged.push_back(StagedCopy{m_files[item], &m_copies[outcome.copy].digest});
        }
    }
    // What could not be read keeps its last copy: recorded again as it was.
    m_unreadable = std::move(m_unreadable_folders);
    for (size_t item : m_copies.unreadable_items()) {
        m_unreadable.emplace_back(m_files[item]);
    }
    m_kept_unread = records_kept_unread(m_previous, m_matched, m_unreadable, m_uncertain);
    if (!m_kept_unread.empty()) {
        m_warn("Warning: " + std::to_string(m_kept_unread.size()) +
               " file(s) that could not be read keep their copies from the previous session");
    }
    for (size_t index : m_kept_unread) {
        m_matched[index] = true;
        ++m_file_count;
        m_total_size += m_previous.record(index).file_size;
    }
}

}  // namespace kivo
