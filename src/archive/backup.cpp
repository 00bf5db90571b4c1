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
#include "crypto/encrypted_file.h"
#include "crypto/primitives.h"
#include "db/catalog_ops.h"
#include "db/timestamp.h"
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

Result<std::string> hash_whole_file(const fs::path& source) {
    Result<FileReader> reader = FileReader::open(source);
    if (!reader) {
        return error(quoted_path_error("Failed to open file for hashing", source, reader.error()));
    }
    Sha256 hasher;
    std::vector<char> buffer(k_read_block_size);
    for (;;) {
        Result<size_t> got = reader->read(buffer.data(), buffer.size());
        if (!got) {
            return error(quoted_path_error("Failed to read file for hashing", source, got.error()));
        }
        if (*got == 0) {
            break;
        }
        hasher.update(buffer.data(), *got);
    }
    return to_hex(hasher.finish());
}

// Everything one file needs: metadata, digest, the reuse test and, when the
// archived copy cannot be reused, a new copy in the staging folder.
Result<PendingFile> archive_file(const RunContext& context, const fs::path& relative) {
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
    Result<std::string> digest = hash_whole_file(source);
    if (!digest) {
        return error(digest.error());
    }
    pending.sha256_hash = std::move(digest.value());
    pending.relative_text = relative_text_of(relative);
    const fs::path name = copy_name(context.encrypt, relative, pending.relative_text);

    auto previous = context.previous->find(pending.relative_text);
    if (previous != context.previous->end()) {
        const FileRecord& old = previous->second;
        if (old.file_size == pending.file_size && old.mtime == pending.mtime &&
            old.sha256_hash == pending.sha256_hash && can_examine(context.archive_folder / name)) {
            pending.iv = old.iv;
            pending.salt = old.salt;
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
        fs::create_directories(staged.parent_path(), ec);
        if (ec) {
            return error("Failed to create directory structure in temp folder: " +
                         os_error_text(ec));
        }
        Result<FileDigest> copied = copy_file_hashing(source, staged);
        if (!copied) {
            return error("Failed to copy file to temp folder: " + copied.error());
        }
        pending.file_size = copied->size;
        pending.sha256_hash = copied->sha256_hex;
    }
    pending.staged = name;
    return pending;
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

// True when `path` lies below `base`, compared component by component, so a
// walk up from an archived copy never leaves the repository archive folder.
bool is_strictly_below(const fs::path& path, const fs::path& base) {
    auto [base_end, path_end] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
    return base_end == base.end() && path_end != path.end();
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
    for (const PendingFile& file : files) {
        kept.insert(file.relative_text);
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
    Result<std::vector<fs::path>> discovered =
        discover_local_files(repository.path, global_exclude);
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

    std::vector<PendingFile> files;
    files.reserve(discovered->size());
    int64_t total_size = 0;
    for (const fs::path& relative : *discovered) {
        Result<PendingFile> file = archive_file(context, relative);
        if (!file) {
            return error(file.error());
        }
        total_size += file->file_size;
        files.push_back(std::move(file.value()));
    }

    // The new copies go in place before the session is recorded: a stop in
    // between leaves the previous session in charge, and the catalog never
    // names a copy the archive does not hold.
    fs::create_directories(archive_folder, ec);
    if (ec) {
        return error("Failed to create target directory: " + os_error_text(ec));
    }
    for (const PendingFile& file : files) {
        if (!file.staged) {
            continue;
        }
        Status moved =
            move_into_place(staging_folder / *file.staged, archive_folder / *file.staged);
        if (!moved) {
            return error("Failed to move files to final destination: " + moved.error());
        }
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
