#include "archive/restore.h"

#include <system_error>
#include <vector>

#include "archive/backup.h"
#include "archive/relative_path.h"
#include "archive/work_pool.h"
#include "crypto/encrypted_file.h"
#include "db/catalog_ops.h"
#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/text.h"

namespace kivo {

namespace {

// Writes one record's file below the destination: copied, or decrypted.
// `made_folder` is the parent folder the calling worker made last in this
// restore; it is not made again.
Status restore_file(const FileRecord& record, const fs::path& archive_folder,
                    const fs::path& destination, bool encrypt,
                    const std::optional<std::string>& password, fs::path& made_folder) {
    // Nothing is written for a record whose path could leave either folder.
    std::optional<fs::path> restored = join_contained(destination, record.relative_path);
    std::optional<fs::path> copy = join_contained(archive_folder, record.relative_path);
    if (!restored || !copy) {
        return error("Unsafe path in archive record: '" + record.relative_path + "'");
    }
    std::error_code ec;
    if (restored->parent_path() != made_folder) {
        fs::create_directories(restored->parent_path(), ec);
        if (ec) {
            return error("Failed to create path: " + os_error_text(ec));
        }
        made_folder = restored->parent_path();
    }
    if (encrypt) {
        if (!password) {
            return error("Password is required for encrypted recovery");
        }
        fs::path sealed = archive_folder / encrypted_file_name(record.relative_path);
        if (!can_examine(sealed)) {
            return error("Encrypted backup file '" + path_to_text(sealed) + "' not found");
        }
        return decrypt_file(sealed, *restored, *password);
    }
    if (!can_examine(*copy)) {
        return error("Backup file '" + path_to_text(*copy) + "' not found");
    }
    fs::copy_file(*copy, *restored, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        return error("Failed to restore file: " + os_error_text(ec));
    }
    return {};
}

}  // namespace

Result<std::string> restore_archive(const Repository& repository, int64_t session_id,
                                    const std::string& destination, const std::string& target_dir,
                                    Catalog& catalog, const std::optional<std::string>& password) {
    const fs::path destination_folder = path_from_text(destination);
    if (!can_examine(destination_folder)) {
        std::error_code ec;
        fs::create_directories(destination_folder, ec);
        if (ec) {
            return error("Failed to create restore destination folder: " + os_error_text(ec));
        }
    }
    // A session of another repository lists that repository's paths: restoring
    // them from this repository's copies would mix the two, so it counts as empty.
    Result<std::optional<ArchiveSession>> session = find_archive_session(catalog, session_id);
    if (!session) {
        return error(session.error());
    }
    const bool belongs_here = *session && (*session)->repo_id == repository.id;
    Result<std::vector<FileRecord>> records =
        belongs_here ? list_file_records(catalog, session_id) : std::vector<FileRecord>{};
    if (!records) {
        return error(records.error());
    }
    if (records->empty()) {
        return error("No files found in the specified archive session");
    }
    fs::path archive_folder = path_from_text(target_dir) / path_from_text(repository.name);
    archive_folder.make_preferred();
    if (!can_examine(archive_folder)) {
        return error("Backup source folder '" + path_to_text(archive_folder) + "' does not exist");
    }
    // Files are restored in parallel; a failure reports the earliest failing
    // record. Without a password every record fails, so one worker does, and
    // only the first record's folders are made, as one file at a time would.
    const bool every_file_fails = repository.encrypt && !password;
    const size_t workers = every_file_fails ? 1 : worker_count();
    std::vector<fs::path> made_folders(workers);
    Status restored = for_each_in_order(records->size(), workers, [&](size_t item, size_t worker) {
        return restore_file((*records)[item], archive_folder, destination_folder,
                            repository.encrypt, password, made_folders[worker]);
    });
    if (!restored) {
        return error(restored.error());
    }
    return "Successfully restored " + std::to_string(records->size()) + " files to '" +
           destination + "'.";
}

}  // namespace kivo
