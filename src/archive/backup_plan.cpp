/*
 * Works out what a backup run would copy, leave out and delete, without carrying it out.
 * plan_backup discovers the files, loads the latest session's records and the placing journal, and
 * lets worker threads classify each file through plan_file against one shared, read-only context.
 * The outcomes are then merged on the calling thread in discovery order, which keeps totals and
 * warnings free of locks. For a one-way repository, the records that no planned or unreadable file
 * accounts for become removals. The context only borrows plan_backup's locals, so the workers must
 * be done before it returns.
 */
#include "archive/backup_plan.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "archive/archive_folder.h"
#include "archive/discovery.h"
#include "archive/file_copy.h"
#include "archive/placing_journal.h"
#include "archive/previous_records.h"
#include "archive/reuse_rule.h"
#include "archive/source_file.h"
#include "archive/work_pool.h"
#include "db/catalog_ops.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/name_text.h"
#include "platform/text.h"

namespace kivo {

namespace {

// What the planner shares across worker threads; read-only while they run.
struct PlanContext {
    fs::path source_root;
    // This pointer and those below are borrowed, and plan_file dereferences them without a test,
    // so each must be set before the workers start.
    const ConfinedFolder* source_folder = nullptr;
    const ArchiveLayout* layout = nullptr;
    const PreviousRecords* previous = nullptr;
    const NameSet* uncertain = nullptr;
    const NameSet* kept_versions = nullptr;
};

// What one worker keeps from file to file.
struct PlanScratch {
    // A worker uses only the element at its own index, so nothing here needs a lock.
    std::vector<char> buffer;
    SourceOpener opener;
    CopyFolders copies;
};

// One file's planned state, or the warning of a file the run would leave out.
struct PlanOutcome {
    // plan_file sets at most one of the two; plan_backup passes over an outcome without a file.
    std::optional<PlannedFile> file;
    std::optional<LeftOutFile> left_out;
};

PlanOutcome unreadable_outcome(const fs::path& source, const std::string& cause) {
    PlanOutcome outcome;
    outcome.left_out = unreadable_file(source, cause);
    return outcome;
}

// One file's planned state, by the rules the run applies; left out, with the
// run's warning, when it vanished, stopped being a regular file or cannot be
// read.
PlanOutcome plan_file(const PlanContext& context, std::string_view relative_text,
                      PlanScratch& scratch) {
    const fs::path source = context.source_root / path_from_name_text(relative_text);
    SourceOpen opened = scratch.opener.open(*context.source_folder, relative_text);
    if (!opened.file) {
        PlanOutcome outcome;
        outcome.left_out = skipped_file(source, opened);
        return outcome;
    }
    // Info, hash and test read all go through this one open file, so they describe the same file
    // even if its path is replaced meanwhile.
    File& reader = *opened.file;
    Result<FileInfo> info = reader.info();
    if (!info) {
        return unreadable_outcome(source, info.error());
    }
    PlannedFile planned;
    planned.relative_path = std::string(relative_text);
    planned.size = info->size;
    // The state only moves on from here: a previous record makes it changed, and matching bytes
    // with a usable copy make it unchanged. A file recorded with 100 bytes that now has 120 stays
    // changed and is not hashed.
    planned.state = PlannedState::new_file;
    const std::optional<PreviousRecord> previous = context.previous->find(relative_text);
    bool hashed = false;
    if (previous) {
        planned.state = PlannedState::changed;
        // Only a file that may be unchanged is read whole: anything else is
        // known to be copied again from its size and time alone.
        if (may_reuse(*previous, *info, *context.uncertain)) {
            Result<FileDigest> digest = hash_open_file(reader, scratch.buffer);
            if (!digest) {
                return unreadable_outcome(source, digest.error());
            }
            // Set whether or not the digest matches: the whole file was read, so the one-byte test
            // below has nothing to add.
            hashed = true;
            // If the hex text gives no digest, the file stays changed and is counted as one to
            // copy.
            const std::optional<Sha256Digest> bytes = digest_from_hex(digest->sha256_hex);
            if (bytes && copy_stands_for(*context.layout, *previous, *bytes, info->permissions,
                                         *context.kept_versions, scratch.copies)) {
                planned.state = PlannedState::unchanged;
            }
        }
    }
    if (!hashed) {
        // One byte tells whether the run could read it.
        char byte = 0;
        // Opening and info can succeed on a file whose bytes cannot be read. The number of bytes
        // is not looked at, only whether the read failed.
        if (Result<size_t> read = reader.read(&byte, 1); !read) {
            return unreadable_outcome(source, read.error());
        }
    }
    PlanOutcome outcome;
    outcome.file = std::move(planned);
    return outcome;
}

}  // namespace

// Scans `files` on each call; left-out entries and removals are not in that list.
size_t BackupPlan::count(PlannedState state) const {
    return static_cast<size_t>(std::count_if(
        files.begin(), files.end(), [state](const PlannedFile& f) { return f.state == state; }));
}

const char* planned_state_name(PlannedState state) {
    switch (state) {
        case PlannedState::new_file:
            return "new";
        case PlannedState::changed:
            return "changed";
        case PlannedState::unchanged:
            return "unchanged";
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new state lacks a name.
    return "";
}

// An error is returned only when the plan as a whole cannot be made. Trouble with a single file
// comes back from plan_file as an outcome and ends up in left_out.
Result<BackupPlan> plan_backup(const Repository& repository, const ArchiveFolder& archive,
                               const std::vector<std::string>& global_exclude, Catalog& catalog,
                               const LineSink& warn, bool allow_empty) {
    const fs::path source_root = path_from_text(repository.path);
    std::vector<std::string> unreadable;
    std::vector<LeftOutEntry> left_out;
    std::vector<std::string> git_refused;
    std::vector<std::string> git_trees;
    DiscoveryOptions options;
    options.warn = warn;
    options.write_default_ignore = false;
    options.unreadable_folders = &unreadable;
    options.keep_regenerable = repository.keep_regenerable;
    options.left_out = &left_out;
    options.git_refused = &git_refused;
    // Null when the repository keeps no git state, which leaves the plan's git_trees empty.
    options.git_trees = repository.keep_git_state ? &git_trees : nullptr;
    options.count_left_out = DiscoveryOptions::Count::everything;
    Result<RelativeTextList> discovered =
        discover_run_files(repository.path, path_to_text(archive.root()), global_exclude, options);
    KIVO_TRY(discovered);

    PreviousRecords latest_records;
    Result<std::optional<ArchiveSession>> latest = latest_archive_session(catalog, repository.id);
    if (!latest) {
        return error(previous_session_error(archive, latest.error()));
    }
    // Tested before any record is read or file hashed, so a refused run costs little more than
    // discovery.
    if (std::optional<std::string> refused =
            emptied_source_refusal(repository, discovered->size(), *latest, allow_empty)) {
        return error(std::move(*refused));
    }
    if (latest->has_value()) {
        latest_records.reserve(discovered->size(), discovered->text_bytes());
        if (Status read = read_session_records(catalog, (*latest)->id, latest_records); !read) {
            return error(previous_session_error(archive, read.error()));
        }
    }
    Result<ArchiveLayout> laid_out = archive.layout(repository);
    KIVO_TRY(laid_out);
    const ArchiveLayout& layout = *laid_out;
    // As in a run: a journal that cannot be read leaves every copy in doubt.
    Result<PathSet> journal = read_placing_journal(layout);
    const PreviousRecords no_records;
    // Only plan_file sees the empty set when the journal cannot be read. The removals below still
    // use latest_records; against an empty set they could not tell which records still have a
    // file.
    const PreviousRecords& previous = journal ? latest_records : no_records;
    const NameSet uncertain = journal ? std::move(journal.value()) : NameSet{};
    const NameSet kept_versions = list_kept_versions(layout);
    Result<ConfinedFolder> source_folder = ConfinedFolder::open_root(source_root);
    if (!source_folder) {
        return error("Failed to read directory '" + path_to_text(source_root) +
                     "': " + source_folder.error());
    }
    // Filled by position, so the order must follow PlanContext's fields. `uncertain` and
    // `kept_versions` have the same type: swapping them would compile without a word.
    PlanContext context{source_root, &source_folder.value(), &layout, &previous,
                        &uncertain,  &kept_versions};

    const size_t workers = worker_count();
    std::vector<PlanScratch> scratch(workers);
    // Outcomes come back by item index, whichever worker finished first, so (*planned)[item]
    // belongs to (*discovered)[item].
    Result<std::vector<PlanOutcome>> planned = map_in_order<PlanOutcome>(
        discovered->size(), workers, [&](size_t item, size_t worker) -> Result<PlanOutcome> {
            return plan_file(context, (*discovered)[item], scratch[worker]);
        });
    KIVO_TRY(planned);
    scratch.clear();

    BackupPlan plan;
    // Discovery's entries come first; the loop below appends the files that plan_file left out.
    plan.left_out = std::move(left_out);
    plan.git_refused = git_refused.size();
    plan.git_trees = std::move(git_trees);
    for (size_t item = 0; item < planned->size(); ++item) {
        PlanOutcome& outcome = (*planned)[item];
        if (outcome.left_out) {
            if (warn) {
                warn(outcome.left_out->warning);
            }
            // Joins the unreadable folders from discovery, so that the file's record is held back
            // from the removals below. Files left out for another reason are not added.
            if (outcome.left_out->kind == LeftOutEntry::Kind::unreadable) {
                unreadable.emplace_back((*discovered)[item]);
            }
            plan.left_out.push_back(LeftOutEntry{outcome.left_out->kind,
                                                 generic_relative_text((*discovered)[item]), false,
                                                 std::move(outcome.left_out->cause)});
        }
        if (!outcome.file) {
            continue;
        }
        std::optional<PlannedFile>& file = outcome.file;
        plan.total_bytes += file->size;
        // An unchanged file of 300 bytes and a changed one of 200 give total_bytes 500 and
        // bytes_to_copy 200.
        if (file->state != PlannedState::unchanged) {
            plan.bytes_to_copy += file->size;
        }
        plan.files.push_back(std::move(*file));
    }
    if (repository.one_way_sync) {
        // One flag per record of the latest session, by record index. With records a, b and c and
        // only a and c planned, the flags are true, false, true and b is left as a candidate for
        // removal, unless it counts as unread.
        std::vector<bool> matched(latest_records.record_count(), false);
        for (const PlannedFile& file : plan.files) {
            if (std::optional<PreviousRecord> record = latest_records.find(file.relative_path)) {
                matched[record->index] = true;
            }
        }
        // As in a run, what cannot be read keeps its copy.
        for (size_t index : records_kept_unread(latest_records, matched, unreadable, uncertain)) {
            matched[index] = true;
        }
        for (const PreviousRecord& record : vanished_records(
                 latest_records, matched, plan.files.size(),
                 [&](size_t i) -> std::string_view { return plan.files[i].relative_path; })) {
            // The path is copied into its own string because the plan outlives latest_records.
            plan.removals.push_back(PlannedRemoval{std::string(record.relative_path),
                                                   static_cast<uint64_t>(record.file_size)});
        }
    }
    // Taken after the loop, so it counts discovery's unreadable folders and the files that could
    // not be read.
    plan.unreadable = unreadable.size();
    return plan;
}

}  // namespace kivo
