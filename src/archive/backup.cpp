#include "archive/backup.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/archive_tree.h"
#include "archive/discovery.h"
#include "archive/file_copy.h"
#include "archive/relative_path.h"
#include "archive/work_pool.h"
#include "crypto/encrypted_file.h"
#include "crypto/primitives.h"
#include "db/catalog_ops.h"
#include "db/timestamp.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/text.h"

namespace kivo {

namespace {

constexpr const char* k_nothing_to_archive = "No new or ignored files found to archive.";

// What every file of one run shares. Read-only while the files are worked on,
// so the per-file work can run on several threads.
struct RunContext {
    fs::path source_root;
    fs::path archive_folder;
    fs::path staging_folder;
    bool encrypt = false;
    const std::optional<std::string>* password = nullptr;
    const std::unordered_map<std::string, FileRecord>* previous = nullptr;
};

// One file's outcome: the values of its record, and where its new copy was
// staged when this run made one.
struct PendingFile {
    std::string relative_text;
    int64_t file_size = 0;
    int64_t mtime = 0;
    std::string sha256_hash;
    std::optional<std::string> iv;
    std::optional<std::string> salt;
    std::optional<fs::path> staged;  // relative to the staging folder
};

std::string quoted_path_error(const char* step, const fs::path& path, const std::string& cause) {
    return std::string(step) + " '" + path_to_text(path) + "': " + cause;
}

// Whole seconds since 1970; times before 1970 count as 0.
int64_t unix_seconds(fs::file_time_type time) {
    auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
    int64_t seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : seconds;
}

std::string relative_text_of(const fs::path& relative) {
    fs::path preferred = relative;
    preferred.make_preferred();
    return path_to_text(preferred);
}

// The archived copy of a file: its storage name for encrypted repositories,
// its relative path otherwise.
fs::path copy_name(bool encrypt, const fs::path& relative, const std::string& relative_text) {
    return encrypt ? fs::path(encrypted_file_name(relative_text)) : relative;
}

// What one worker thread keeps from file to file within one run.
struct WorkerScratch {
    std::vector<char> buffer;
    fs::path made_folder;  // the last folder this worker made or found in this run
};

// Makes `folder` with its parents unless it is the one this worker made last.
std::error_code make_folder(const fs::path& folder, WorkerScratch& scratch) {
    std::error_code ec;
    if (folder == scratch.made_folder) {
        return ec;
    }
    fs::create_directories(folder, ec);
    if (!ec) {
        scratch.made_folder = folder;
    }
    return ec;
}

Result<std::string> hash_whole_file(const fs::path& source, WorkerScratch& scratch) {
    Result<File> reader = File::open_read(source);
    if (!reader) {
        return error(quoted_path_error("Failed to open file for hashing", source, reader.error()));
    }
    Result<FileDigest> digest = hash_open_file(*reader, scratch.buffer);
    if (!digest) {
        return error(quoted_path_error("Failed to read file for hashing", source, digest.error()));
    }
    return std::move(digest->sha256_hex);
}

// A new or changed file whose digest nobody needs before the copy: hashed
// while it is copied, in one read. The errors are those of hashing first and
// copying after.
Result<FileDigest> copy_unhashed_file(const fs::path& source, const fs::path& staged,
                                      WorkerScratch& scratch) {
    Result<File> reader = File::open_read(source);
    if (!reader) {
        return error(quoted_path_error("Failed to open file for hashing", source, reader.error()));
    }
    if (std::error_code ec = make_folder(staged.parent_path(), scratch)) {
        return error("Failed to create directory structure in temp folder: " + os_error_text(ec));
    }
    CopySide failed_side = CopySide::source;
    Result<FileDigest> copied =
        copy_open_file_hashing(*reader, staged, scratch.buffer, failed_side);
    if (!copied) {
        if (failed_side == CopySide::source) {
            return error(
                quoted_path_error("Failed to read file for hashing", source, copied.error()));
        }
        return error("Failed to copy file to temp folder: " + copied.error());
    }
    return copied;
}

// A file hashed before (its archived copy could not be reused), copied again.
Result<FileDigest> copy_hashed_file(const fs::path& source, const fs::path& staged,
                                    WorkerScratch& scratch) {
    if (std::error_code ec = make_folder(staged.parent_path(), scratch)) {
        return error("Failed to create directory structure in temp folder: " + os_error_text(ec));
    }
    Result<File> reader = File::open_read(source);
    if (!reader) {
        return error("Failed to copy file to temp folder: " + reader.error());
    }
    CopySide failed_side = CopySide::source;
    Result<FileDigest> copied =
        copy_open_file_hashing(*reader, staged, scratch.buffer, failed_side);
    if (!copied) {
        return error("Failed to copy file to temp folder: " + copied.error());
    }
    return copied;
}

// Everything one file needs: metadata, digest, the reuse test and, when the
// archived copy cannot be reused, a new copy in the staging folder.
Result<PendingFile> archive_file(const RunContext& context, const fs::path& relative,
                                 WorkerScratch& scratch) {
    const fs::path source = context.source_root / relative;
    std::error_code ec;
    uintmax_t size = fs::file_size(source, ec);
    fs::file_time_type modified{};
    if (!ec) {
        modified = fs::last_write_time(source, ec);
    }
    if (ec) {
        return error(
            quoted_path_error("Failed to read file metadata for", source, os_error_text(ec)));
    }

    PendingFile pending;
    pending.file_size = static_cast<int64_t>(size);
    pending.mtime = unix_seconds(modified);
    pending.relative_text = relative_text_of(relative);
    const fs::path name = copy_name(context.encrypt, relative, pending.relative_text);

    // Only a file whose size and time match its previous record can be reused;
    // any other one is copied, and its digest is taken from the copy.
    const FileRecord* old = nullptr;
    if (auto previous = context.previous->find(pending.relative_text);
        previous != context.previous->end() && previous->second.file_size == pending.file_size &&
        previous->second.mtime == pending.mtime) {
        old = &previous->second;
    }
    const bool hashed = old != nullptr || context.encrypt;
    if (hashed) {
        Result<std::string> digest = hash_whole_file(source, scratch);
        if (!digest) {
            return error(digest.error());
        }
        pending.sha256_hash = std::move(digest.value());
        if (old != nullptr && old->sha256_hash == pending.sha256_hash &&
            can_examine(context.archive_folder / name)) {
            pending.iv = old->iv;
            pending.salt = old->salt;
            return pending;
        }
    }

    // The record describes the bytes that went into the copy, read once, so a
    // file that changes meanwhile is never recorded with another content's hash.
    const fs::path staged = context.staging_folder / name;
    if (context.encrypt) {
        if (!context.password->has_value()) {
            return error("Password is required for encrypted repository");
        }
        Result<EncryptedFileInfo> sealed = encrypt_file(source, staged, **context.password);
        if (!sealed) {
            return error(sealed.error());
        }
        pending.file_size = sealed->plain_size;
        pending.sha256_hash = sealed->sha256_hex;
        pending.iv = sealed->nonce_hex;
        pending.salt = sealed->salt_hex;
    } else {
        Result<FileDigest> copied = hashed ? copy_hashed_file(source, staged, scratch)
                                           : copy_unhashed_file(source, staged, scratch);
        if (!copied) {
            return error(copied.error());
        }
        pending.file_size = copied->size;
        pending.sha256_hash = std::move(copied->sha256_hex);
    }
    pending.staged = name;
    return pending;
}

// The separator of relative path texts.
constexpr char k_separator = static_cast<char>(fs::path::preferred_separator);

// True when `path` lies below `base`, compared component by component, so a
// walk up from an archived copy never leaves the repository archive folder.
bool is_strictly_below(const fs::path& path, const fs::path& base) {
    auto [base_end, path_end] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
    return base_end == base.end() && path_end != path.end();
}

// A path that changed kind since an earlier run (a file that became a folder,
// or a folder that became a file) finds its older copy in the way. The layout
// keeps one copy per path, so the newer kind replaces it; anything else in the
// way (a link) stays and fails the run. True when something was removed.
bool clear_older_copy_in_the_way(const fs::path& archive_folder, const fs::path& target) {
    std::error_code ec;
    if (fs::symlink_status(target, ec).type() == fs::file_type::directory) {
        return fs::remove_all(target, ec) > 0 && !ec;
    }
    for (fs::path folder = target.parent_path(); is_strictly_below(folder, archive_folder);
         folder = folder.parent_path()) {
        if (fs::symlink_status(folder, ec).type() == fs::file_type::regular) {
            return fs::remove(folder, ec) && !ec;
        }
    }
    return false;
}

// Puts every staged copy in place over its older copy. Error: the error of the
// earliest file (in record order) whose copy could not be put in place.
Status place_staged_files(const std::vector<PendingFile>& files, const fs::path& staging_folder,
                          const fs::path& archive_folder) {
    std::vector<const PendingFile*> staged;
    for (const PendingFile& file : files) {
        if (file.staged) {
            staged.push_back(&file);
        }
    }
    const size_t workers = worker_count();
    std::vector<WorkerScratch> scratch(workers);
    return for_each_in_order(staged.size(), workers, [&](size_t item, size_t worker) -> Status {
        const fs::path& name = *staged[item]->staged;
        fs::path target = archive_folder / name;
        std::error_code ec = make_folder(target.parent_path(), scratch[worker]);
        if (ec && clear_older_copy_in_the_way(archive_folder, target)) {
            ec = make_folder(target.parent_path(), scratch[worker]);
        }
        if (ec) {
            return error(os_error_text(ec));
        }
        Status placed = place_staged_file(staging_folder / name, target);
        if (!placed && clear_older_copy_in_the_way(archive_folder, target)) {
            placed = place_staged_file(staging_folder / name, target);
        }
        return placed;
    });
}

// The file records of the repository's latest session by relative path; empty
// when there is none or it cannot be read.
std::unordered_map<std::string, FileRecord> previous_files(Catalog& catalog, int64_t repo_id) {
    std::unordered_map<std::string, FileRecord> files;
    Result<std::optional<ArchiveSession>> latest = latest_archive_session(catalog, repo_id);
    if (!latest || !latest->has_value()) {
        return files;
    }
    Result<std::vector<FileRecord>> records = list_file_records(catalog, (*latest)->id);
    if (!records) {
        return files;
    }
    for (FileRecord& record : *records) {
        std::string key = record.relative_path;
        files.insert_or_assign(std::move(key), std::move(record));
    }
    return files;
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
    for (const PendingFile& file : files) {
        Status inserted =
            insert_file_record(catalog, *session_id, file.relative_text, file.file_size, file.mtime,
                               file.sha256_hash, file.iv, file.salt);
        if (!inserted) {
            return error(inserted.error());
        }
    }
    Status committed = transaction->commit();
    if (!committed) {
        return error(committed.error());
    }
    return session_id;
}

// One-way sync: deletes the archived copies of the previous session's files
// that this run no longer found, with the folders they leave effectively empty.
void remove_vanished_copies(Catalog& catalog, const Repository& repository,
                            const fs::path& archive_folder, int64_t session_id,
                            const std::vector<PendingFile>& files, const LineSink& warn) {
    Result<std::optional<ArchiveSession>> previous =
        previous_archive_session(catalog, repository.id, session_id);
    if (!previous || !previous->has_value()) {
        return;
    }
    Result<std::vector<FileRecord>> records = list_file_records(catalog, (*previous)->id);
    if (!records) {
        return;
    }
    std::unordered_set<std::string> kept;
    std::unordered_set<std::string> kept_folders;
    for (const PendingFile& file : files) {
        kept.insert(file.relative_text);
        const std::string& text = file.relative_text;
        for (size_t end = text.find(k_separator); end != std::string::npos;
             end = text.find(k_separator, end + 1)) {
            kept_folders.insert(text.substr(0, end));
        }
    }
    for (const FileRecord& record : *records) {
        if (kept.count(record.relative_path) != 0) {
            continue;
        }
        std::optional<fs::path> copy = join_contained(archive_folder, record.relative_path);
        if (!copy) {
            warn("Warning: Failed to remove deleted file from backup '" + record.relative_path +
                 "': path is outside the repository archive folder");
            continue;
        }
        if (repository.encrypt) {
            copy = archive_folder / encrypted_file_name(record.relative_path);
        }
        std::error_code ec;
        if (kept_folders.count(record.relative_path) != 0) {
            continue;  // the path is a folder of this session's files now
        }
        if (fs::exists(fs::symlink_status(*copy, ec))) {
            fs::remove(*copy, ec);
            if (ec) {
                warn("Warning: Failed to remove deleted file from backup '" + path_to_text(*copy) +
                     "': " + os_error_text(ec));
            }
        }
        if (repository.encrypt) {
            continue;
        }
        for (fs::path folder = copy->parent_path();
             is_strictly_below(folder, archive_folder) && can_examine(folder) &&
             is_effectively_empty(folder);
             folder = folder.parent_path()) {
            fs::remove_all(folder, ec);
        }
    }
}

}  // namespace

std::string encrypted_file_name(std::string_view relative_path_text) {
    return to_hex(sha256(relative_path_text));
}

Result<std::string> run_backup(const Repository& repository, const std::string& target_dir,
                               const std::vector<std::string>& global_exclude, Catalog& catalog,
                               const std::optional<std::string>& password, const LineSink& warn) {
    const fs::path source_root = path_from_text(repository.path);
    if (!can_examine(source_root)) {
        return error("Repository source path '" + repository.path + "' does not exist");
    }
    Result<std::vector<fs::path>> discovered = discover_local_files(
        repository.path, global_exclude,
        DiscoveryOptions{.skip_folder = path_from_text(target_dir), .warn = warn});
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

    const fs::path target = path_from_text(target_dir);
    fs::path archive_folder = target / path_from_text(repository.name);
    archive_folder.make_preferred();
    fs::path staging_folder =
        target /
        path_from_text(".tmp_kivo_backup_" + compact_local_timestamp_now() + "_" + repository.name);
    staging_folder.make_preferred();
    std::error_code ec;
    fs::create_directories(staging_folder, ec);
    if (ec) {
        return error("Failed to create temporary backup directory: " + os_error_text(ec));
    }

    const std::unordered_map<std::string, FileRecord> previous =
        previous_files(catalog, repository.id);
    RunContext context;
    context.source_root = source_root;
    context.archive_folder = archive_folder;
    context.staging_folder = staging_folder;
    context.encrypt = repository.encrypt;
    context.password = &password;
    context.previous = &previous;

    // Files are worked on in parallel; the records keep discovery order and a
    // failure reports the earliest failing file, as one file at a time would.
    const size_t workers = worker_count();
    std::vector<WorkerScratch> scratch(workers);
    Result<std::vector<PendingFile>> worked =
        map_in_order<PendingFile>(discovered->size(), workers, [&](size_t item, size_t worker) {
            return archive_file(context, (*discovered)[item], scratch[worker]);
        });
    if (!worked) {
        return error(worked.error());
    }
    std::vector<PendingFile> files = std::move(worked.value());
    scratch.clear();
    int64_t total_size = 0;
    for (const PendingFile& file : files) {
        total_size += file.file_size;
    }

    // The new copies go in place before the session is recorded: a stop in
    // between leaves the previous session in charge, and the catalog never
    // names a copy the archive does not hold.
    fs::create_directories(archive_folder, ec);
    if (ec) {
        return error("Failed to create target directory: " + os_error_text(ec));
    }
    Status placed = place_staged_files(files, staging_folder, archive_folder);
    if (!placed) {
        return error("Failed to move files to final destination: " + placed.error());
    }

    Result<int64_t> session_id = record_session(catalog, repository.id, files, total_size);
    if (!session_id) {
        return error("Database transactional logging failed: " + session_id.error());
    }

    Status cleaned = remove_tree(staging_folder);
    if (!cleaned) {
        return error("Failed to cleanup temp directory: " + cleaned.error());
    }

    if (repository.one_way_sync) {
        remove_vanished_copies(catalog, repository, archive_folder, *session_id, files, warn);
        Status dropped = delete_older_archive_sessions(catalog, repository.id, *session_id);
        if (!dropped) {
            warn("Warning: Failed to cleanup older archive histories from DB: " + dropped.error());
        }
    }
    if (!repository.encrypt) {
        prune_empty_dirs(archive_folder, archive_folder);
    }
    if (can_examine(archive_folder) && is_effectively_empty(archive_folder)) {
        fs::remove_all(archive_folder, ec);
    }
    return "Archive successfully completed. Files backup: " + std::to_string(files.size()) +
           ", total size: " + std::to_string(total_size) + " bytes.";
}

}  // namespace kivo
