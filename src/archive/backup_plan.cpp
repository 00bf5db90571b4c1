#include "archive/backup_plan.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "archive/archive_layout.h"
#include "archive/discovery.h"
#include "archive/file_copy.h"
#include "archive/placing_journal.h"
#include "archive/previous_records.h"
#include "archive/reuse_rule.h"
#include "archive/work_pool.h"
#include "db/catalog_ops.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace kivo {

namespace {

// What the planner shares across worker threads; read-only while they run.
struct PlanContext {
    fs::path source_root;
    const ArchiveLayout* layout = nullptr;
    const PreviousRecords* previous = nullptr;
    const NameSet* uncertain = nullptr;
    const NameSet* kept_versions = nullptr;
};

// One file's planned state, by the rules the run applies; none when it
// vanished or stopped being a regular file since discovery (the run would
// leave it out too).
std::optional<PlannedFile> plan_file(const PlanContext& context, std::string_view relative_text,
                                     std::vector<char>& buffer) {
    const fs::path source = context.source_root / path_from_text(relative_text);
    Result<File> reader = File::open_read(source, LinkPolicy::refuse);
    if (!reader) {
        return std::nullopt;
    }
    Result<FileInfo> info = reader->info();
    if (!info) {
        return std::nullopt;
    }
    PlannedFile planned;
    planned.relative_path = std::string(relative_text);
    planned.size = info->size;
    const std::optional<PreviousRecord> previous = context.previous->find(relative_text);
    if (!previous) {
        planned.state = PlannedState::new_file;
        return planned;
    }
    planned.state = PlannedState::changed;
    // Only a file that may be unchanged is read: anything else is known to be
    // copied again from its size and time alone.
    if (may_reuse(*previous, *info, *context.uncertain)) {
        Result<FileDigest> digest = hash_open_file(*reader, buffer);
        const std::optional<Sha256Digest> bytes =
            digest ? digest_from_hex(digest->sha256_hex) : std::nullopt;
        if (bytes && copy_stands_for(*context.layout, *previous, *bytes, info->permissions,
                                     *context.kept_versions)) {
            planned.state = PlannedState::unchanged;
        }
    }
    return planned;
}

}  // namespace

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
    return "";
}

Result<BackupPlan> plan_backup(const Repository& repository, const std::string& target_dir,
                               const std::vector<std::string>& global_exclude, Catalog& catalog,
                               const LineSink& warn) {
    const fs::path source_root = path_from_text(repository.path);
    const fs::path target = path_from_text(target_dir);
    Result<RelativeTextList> discovered =
        discover_run_files(repository.path, target_dir, global_exclude, warn, false);
    if (!discovered) {
        return error(discovered.error());
    }

    PreviousRecords latest_records;
    Result<std::optional<ArchiveSession>> latest = latest_archive_session(catalog, repository.id);
    if (!latest) {
        return error(latest.error());
    }
    if (latest->has_value()) {
        latest_records.reserve(discovered->size(), discovered->text_bytes());
        if (Status read = read_session_records(catalog, (*latest)->id, latest_records); !read) {
            return error(read.error());
        }
    }
    const ArchiveLayout layout(target, repository.name, repository.encrypt);
    // As in a run: a journal that cannot be read leaves every copy in doubt.
    Result<PathSet> journal = read_placing_journal(layout);
    const PreviousRecords no_records;
    const PreviousRecords& previous = journal ? latest_records : no_records;
    const NameSet uncertain = journal ? std::move(journal.value()) : NameSet{};
    const NameSet kept_versions = list_kept_versions(layout);
    PlanContext context{source_root, &layout, &previous, &uncertain, &kept_versions};

    const size_t workers = worker_count();
    std::vector<std::vector<char>> buffers(workers);
    Result<std::vector<std::optional<PlannedFile>>> planned =
        map_in_order<std::optional<PlannedFile>>(
            discovered->size(), workers,
            [&](size_t item, size_t worker) -> Result<std::optional<PlannedFile>> {
                return plan_file(context, (*discovered)[item], buffers[worker]);
            });
    if (!planned) {
        return error(planned.error());
    }

    BackupPlan plan;
    for (std::optional<PlannedFile>& file : *planned) {
        if (!file) {
            continue;
        }
        plan.total_bytes += file->size;
        if (file->state != PlannedState::unchanged) {
            plan.bytes_to_copy += file->size;
        }
        plan.files.push_back(std::move(*file));
    }
    if (repository.one_way_sync) {
        std::vector<bool> matched(latest_records.record_count(), false);
        for (const PlannedFile& file : plan.files) {
            if (std::optional<PreviousRecord> record = latest_records.find(file.relative_path)) {
                matched[record->index] = true;
            }
        }
        for (const PreviousRecord& record : vanished_records(
                 latest_records, matched, plan.files.size(),
                 [&](size_t i) -> std::string_view { return plan.files[i].relative_path; })) {
            plan.removals.push_back(PlannedRemoval{std::string(record.relative_path),
                                                   static_cast<uint64_t>(record.file_size)});
        }
    }
    return plan;
}

}  // namespace kivo
