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
#include "archive/work_pool.h"
#include "db/catalog_ops.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace kivo {

namespace {

constexpr char k_separator = static_cast<char>(fs::path::preferred_separator);

std::string relative_text_of(const fs::path& relative) {
    fs::path preferred = relative;
    preferred.make_preferred();
    return path_to_text(preferred);
}

// What the planner shares across worker threads; read-only while they run.
struct PlanContext {
    fs::path source_root;
    const ArchiveLayout* layout = nullptr;
    const std::unordered_map<std::string, FileRecord>* previous = nullptr;
    const PathSet* uncertain = nullptr;
};

// The run reuses the newest copy of a path, so that is the one that must be there.
bool copy_is_present(const ArchiveLayout& layout, const FileRecord& record) {
    std::optional<fs::path> copy = layout.copy_path(record.relative_path);
    if (!copy) {
        return false;
    }
    Result<FileInfo> info = file_info(*copy, LinkPolicy::refuse);
    return info && info->kind == FileInfo::Kind::regular;
}

// One file's planned state; none when it vanished or stopped being a regular
// file since discovery (the run would leave it out too).
std::optional<PlannedFile> plan_file(const PlanContext& context, const fs::path& relative,
                                     std::vector<char>& buffer) {
    const fs::path source = context.source_root / relative;
    Result<File> reader = File::open_read(source, LinkPolicy::refuse);
    if (!reader) {
        return std::nullopt;
    }
    Result<FileInfo> info = reader->info();
    if (!info) {
        return std::nullopt;
    }
    PlannedFile planned;
    planned.relative_path = relative_text_of(relative);
    planned.size = info->size;
    auto previous = context.previous->find(planned.relative_path);
    if (previous == context.previous->end()) {
        planned.state = PlannedState::new_file;
        return planned;
    }
    const FileRecord& record = previous->second;
    const int64_t mtime = info->mtime_seconds < 0 ? 0 : info->mtime_seconds;
    planned.state = PlannedState::changed;
    // Only a file that may be unchanged is read: anything else is known to be
    // copied again from its size and time alone.
    if (static_cast<uint64_t>(record.file_size) == info->size && record.mtime == mtime &&
        context.uncertain->count(planned.relative_path) == 0) {
        Result<FileDigest> digest = hash_open_file(*reader, buffer);
        if (digest && digest->sha256_hex == record.sha256_hash &&
            copy_is_present(*context.layout, record)) {
            planned.state = PlannedState::unchanged;
        }
    }
    return planned;
}

// The latest session's records that no planned file keeps, as a one-way run
// would delete them (a path that became a folder of kept files stays).
std::vector<PlannedRemoval> vanished_records(const std::vector<FileRecord>& records,
                                             const std::vector<PlannedFile>& files) {
    std::unordered_set<std::string> kept;
    for (const PlannedFile& file : files) {
        kept.insert(file.relative_path);
        const std::string& text = file.relative_path;
        for (size_t end = text.find(k_separator); end != std::string::npos;
             end = text.find(k_separator, end + 1)) {
            kept.insert(text.substr(0, end));
        }
    }
    std::vector<PlannedRemoval> removals;
    for (const FileRecord& record : records) {
        if (kept.count(record.relative_path) == 0) {
            removals.push_back(
                PlannedRemoval{record.relative_path, static_cast<uint64_t>(record.file_size)});
        }
    }
    return removals;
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
    Result<std::vector<fs::path>> discovered =
        discover_run_files(repository.path, target_dir, global_exclude, warn, false);
    if (!discovered) {
        return error(discovered.error());
    }

    std::vector<FileRecord> latest_records;
    Result<std::optional<ArchiveSession>> latest = latest_archive_session(catalog, repository.id);
    if (!latest) {
        return error(latest.error());
    }
    if (latest->has_value()) {
        Result<std::vector<FileRecord>> records = list_file_records(catalog, (*latest)->id);
        if (!records) {
            return error(records.error());
        }
        latest_records = std::move(records).value();
    }
    std::unordered_map<std::string, FileRecord> previous;
    for (const FileRecord& record : latest_records) {
        previous.insert_or_assign(record.relative_path, record);
    }

    const ArchiveLayout layout(target, repository.name, repository.encrypt);
    // As in a run: a journal that cannot be read leaves every copy in doubt.
    Result<PathSet> journal = read_placing_journal(layout.journal_path());
    std::unordered_map<std::string, FileRecord> no_previous;
    PathSet uncertain = journal ? std::move(journal.value()) : PathSet{};
    PlanContext context{source_root, &layout, journal ? &previous : &no_previous, &uncertain};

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
        plan.removals = vanished_records(latest_records, plan.files);
    }
    return plan;
}

}  // namespace kivo
