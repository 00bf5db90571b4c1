#include "archive/restore.h"

#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/archive_folder.h"
#include "archive/confined_copies.h"
#include "archive/file_copy.h"
#include "archive/password_probe.h"
#include "archive/relative_path.h"
#include "archive/work_pool.h"
#include "crypto/encrypted_file.h"
#include "db/catalog_ops.h"
#include "platform/confined_folder.h"
#include "platform/dir_list.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/name_text.h"
#include "platform/text.h"

namespace kivo {

namespace {

// Encrypted copies carry no permission bits: their files are restored
// owner-only, since they were worth encrypting.
constexpr uint32_t k_decrypted_permissions = 0600;

constexpr uint32_t k_setid_bits = 06000;  // set-user-ID and set-group-ID

bool is_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `name` is of the form of a restore's unfinished file
// (k_restore_temp_prefix); a restore that was killed leaves such files behind.
bool is_restore_leftover(std::string_view name) {
    if (!name.starts_with(k_restore_temp_prefix)) {
        return false;
    }
    name.remove_prefix(k_restore_temp_prefix.size());
    const size_t dash = name.find('-');
    return dash != std::string_view::npos && is_digits(name.substr(0, dash)) &&
           is_digits(name.substr(dash + 1));
}

// Removes the unfinished files of killed restores from `folder`. A link of
// that name is removed itself, never followed.
void remove_leftovers(const ConfinedFolder& folder) {
    Result<std::vector<FolderEntry>> entries = list_folder(folder.path());
    if (!entries) {
        return;
    }
    for (const FolderEntry& entry : *entries) {
        const std::string name = path_to_text(entry.name);
        if (entry.kind != FolderEntry::Kind::directory && is_restore_leftover(name)) {
            (void)folder.remove_file(name);
        }
    }
}

// Before anything is written: the leftovers in every folder this restore
// writes into that exists already, reached without following links.
void remove_restore_leftovers(const ConfinedFolder& root, const std::vector<FileRecord>& records) {
    remove_leftovers(root);
    std::unordered_set<std::string> seen;
    for (const FileRecord& record : records) {
        std::optional<fs::path> relative = join_contained(fs::path(), record.relative_path);
        if (!relative || relative->parent_path().empty()) {
            continue;
        }
        const fs::path folder = relative->parent_path();
        if (!seen.insert(path_to_raw_text(folder)).second || is_absent(root.path() / folder)) {
            continue;
        }
        if (Result<ConfinedFolder> opened = root.open_below(folder)) {
            remove_leftovers(*opened);
        }
    }
}

// What one worker keeps from file to file: the folder it wrote into last.
struct RestoreScratch {
    std::vector<char> buffer;
    fs::path folder_relative;
    std::optional<ConfinedFolder> folder;
    CopyFolders copies;  // where it reads the archived copies
    uint64_t bytes_restored = 0;
};

std::string not_restored(const FileRecord& record, const std::string& cause) {
    return "Failed to restore '" + shown_name_text(record.relative_path) + "': " + cause;
}

// A restored file under a temporary name in its folder, renamed into place
// only once it is whole; dropped when the write fails.
class RestoredFile {
  public:
    RestoredFile(const ConfinedFolder& folder, std::string name)
        : m_folder(folder), m_name(std::move(name)) {}
    ~RestoredFile() {
        if (m_file) {
            (void)m_file->close();  // dropped unplaced: its name is removed next
        }
        if (!m_temp_name.empty() && !m_placed) {
            (void)m_folder.remove_file(m_temp_name);
        }
    }
    RestoredFile(const RestoredFile&) = delete;
    RestoredFile& operator=(const RestoredFile&) = delete;

    Status open(uint32_t permissions) {
        Result<std::pair<File, std::string>> created =
            m_folder.create_temp(permissions, k_restore_temp_prefix);
        KIVO_TRY(created);
        m_file.emplace(std::move(created->first));
        m_temp_name = std::move(created->second);
        return {};
    }

    File& file() { return *m_file; }

    // Gives the file its permission bits and time, closes it and renames it
    // over whatever non-folder is at its name (a link there is replaced, never
    // written through).
    Status place(uint32_t permissions, int64_t mtime) {
        Status step = m_file->set_permissions(permissions);
        if (step) {
            step = m_file->set_modification_time(mtime);
        }
        if (step) {
            step = m_file->close();
        }
        m_file.reset();
        if (step) {
            step = m_folder.replace(m_temp_name, m_name);
        }
        if (step) {
            m_placed = true;
        }
        return step;
    }

  private:
    const ConfinedFolder& m_folder;
    std::string m_name;
    std::string m_temp_name;
    std::optional<File> m_file;
    bool m_placed = false;
};

// Restores one record. Returns the problem line, or none when the file was
// restored with the bytes its record names.
std::optional<std::string> restore_file(const FileRecord& record, const ArchiveLayout& layout,
                                        const ConfinedFolder& root,
                                        const std::optional<std::string>& password, SetIdBits setid,
                                        RestoreScratch& scratch) {
    // Nothing is written for a record whose path could leave either folder.
    std::optional<fs::path> relative = join_contained(fs::path(), record.relative_path);
    std::optional<fs::path> copy = stored_copy(layout, record, scratch.copies);
    if (!relative || !copy) {
        return "Unsafe path in archive record: '" + record.relative_path + "'";
    }
    const fs::path folder_relative = relative->parent_path();
    if (!folder_relative.empty() &&
        (!scratch.folder || folder_relative != scratch.folder_relative)) {
        scratch.folder.reset();
        Result<ConfinedFolder> opened = root.open_below(folder_relative);
        if (!opened) {
            return not_restored(record, "Failed to create path: " + opened.error());
        }
        scratch.folder.emplace(std::move(opened.value()));
        scratch.folder_relative = folder_relative;
    }
    const ConfinedFolder& folder = folder_relative.empty() ? root : *scratch.folder;
    Result<std::optional<FileInfo>> found = scratch.copies.info(layout, *copy);
    if (!found || !found->has_value()) {
        const char* what = layout.encrypted() ? "Encrypted backup file '" : "Backup file '";
        return not_restored(record, what + path_to_text(*copy) + "' not found");
    }

    std::optional<RestoredFile> restored_file;
    restored_file.emplace(folder, path_to_raw_text(relative->filename()));
    std::string digest;
    int64_t size = 0;
    uint32_t permissions = k_decrypted_permissions;
    if (layout.encrypted()) {
        if (Status opened = restored_file->open(k_decrypted_permissions); !opened) {
            return not_restored(record, "Failed to restore file: " + opened.error());
        }
        std::optional<HoleKeepingWriter> writer(std::in_place, restored_file->file());
        // Tried with the other password of an unfinished change: a new file.
        auto restart = [&]() -> Status {
            writer.reset();
            restored_file.emplace(folder, path_to_raw_text(relative->filename()));
            KIVO_TRY(restored_file->open(k_decrypted_permissions));
            writer.emplace(restored_file->file());
            return {};
        };
        Result<DecryptedInfo> decrypted = decrypt_copy(
            layout, *copy, *password,
            [&](const uint8_t* data, size_t size) { return writer->write(data, size); }, restart);
        if (!decrypted) {
            return not_restored(record, decrypted.error());
        }
        if (Status finished = writer->finish(); !finished) {
            return not_restored(record, "Failed to restore file: " + finished.error());
        }
        digest = std::move(decrypted->sha256_hex);
        size = decrypted->plain_size;
    } else {
        Result<File> reader = scratch.copies.open_read(layout, *copy);
        Result<FileInfo> info = reader ? reader->info() : Result<FileInfo>(error(reader.error()));
        if (!info) {
            return not_restored(record, "Failed to restore file: " + info.error());
        }
        // The bits the file had in this session; an older record names none,
        // and then the copy's stand.
        permissions = record.permissions.value_or(info->permissions);
        if (setid == SetIdBits::cleared) {
            permissions &= ~k_setid_bits;
        }
        if (Status opened = restored_file->open(0600); !opened) {
            return not_restored(record, "Failed to restore file: " + opened.error());
        }
        CopySide failed_side = CopySide::source;
        Result<FileDigest> copied =
            copy_between_files(*reader, restored_file->file(), scratch.buffer, failed_side);
        if (!copied) {
            return not_restored(record, "Failed to restore file: " + copied.error());
        }
        digest = std::move(copied->sha256_hex);
        size = copied->size;
    }
    // Bytes other than the recorded ones never take the file's place: the
    // unfinished file goes, and what stood at that path stays.
    if (digest != record.sha256_hash) {
        return not_restored(record, "its copy differs from its backup record: SHA-256 " + digest +
                                        ", recorded " + record.sha256_hash);
    }
    if (Status placed = restored_file->place(permissions, record.mtime); !placed) {
        return not_restored(record, "Failed to restore file: " + placed.error());
    }
    scratch.bytes_restored += static_cast<uint64_t>(size);
    return std::nullopt;
}

// The session's records that the catalog gives, and a line for each one it
// cannot (a damaged catalog): the rest is restored rather than nothing.
Result<std::vector<FileRecord>> readable_records(Catalog& catalog, const ArchiveFolder& archive,
                                                 int64_t session_id,
                                                 std::vector<std::string>& unreadable) {
    std::vector<FileRecord> records;
    const std::string catalog_name = "the catalog '" + path_to_text(archive.catalog_path()) + "'";
    const std::string session = "session " + std::to_string(session_id);
    KIVO_TRY(visit_readable_file_records(
        catalog, session_id, [&](const FileRecord& record) { records.push_back(record); },
        [&](const UnreadableRecord& lost) {
            unreadable.push_back(
                lost.id ? "Record " + std::to_string(*lost.id) + " of " + session +
                              " cannot be read from " + catalog_name + ": " + lost.error
                        : "Records of " + session + " behind a damaged page cannot be read from " +
                              catalog_name + ": " + lost.error);
        }));
    return records;
}

}  // namespace

Result<RestoreOutcome> restore_archive(const Repository& repository, int64_t session_id,
                                       const std::string& destination, const ArchiveFolder& archive,
                                       Catalog& catalog, const std::optional<std::string>& password,
                                       const ProgressSink& progress, const RestoreFilter& filter,
                                       SetIdBits setid) {
    const fs::path destination_folder = path_from_text(destination);
    if (!can_examine(destination_folder)) {
        if (Result<bool> made = make_folders(destination_folder); !made) {
            return error("Failed to create restore destination folder: " + made.error());
        }
    }
    // A session of another repository lists that repository's paths: restoring
    // them from this repository's copies would mix the two, so it counts as empty.
    Result<std::optional<ArchiveSession>> session = find_archive_session(catalog, session_id);
    KIVO_TRY(session);
    const bool belongs_here = *session && (*session)->repo_id == repository.id;
    std::vector<std::string> unreadable;
    Result<std::vector<FileRecord>> records =
        belongs_here ? readable_records(catalog, archive, session_id, unreadable)
                     : std::vector<FileRecord>{};
    KIVO_TRY(records);
    if (filter) {
        std::erase_if(*records,
                      [&](const FileRecord& record) { return !filter(record.relative_path); });
    }
    if (records->empty() && unreadable.empty()) {
        return error("No files found in the specified archive session");
    }
    if (records->empty()) {
        RestoreOutcome outcome;
        outcome.file_count = unreadable.size();
        outcome.problems = std::move(unreadable);
        outcome.destination = destination;
        return outcome;
    }
    Result<ArchiveLayout> laid_out = archive.layout(repository);
    KIVO_TRY(laid_out);
    const ArchiveLayout& layout = *laid_out;
    // A link there leads to no repository archive folder of ours.
    if (!can_examine(layout.folder()) || is_link(layout.folder())) {
        return error("Backup source folder '" + path_to_text(layout.folder()) + "' does not exist");
    }
    if (repository.encrypt && !password) {
        return error("Password is required for encrypted recovery");
    }
    // A password the smallest copies refuse would fail every file: the
    // restore stops before anything is written.
    if (repository.encrypt) {
        KIVO_TRY(probe_password(*records, layout, *password));
    }
    Result<ConfinedFolder> root = ConfinedFolder::open_root(destination_folder);
    if (!root) {
        return error("Failed to create restore destination folder: " + root.error());
    }

    remove_restore_leftovers(*root, *records);

    // Every file is attempted, side by side; the problems keep record order.
    const size_t workers = worker_count();
    std::vector<RestoreScratch> scratch(workers);
    std::vector<std::optional<std::string>> problems(records->size());
    uint64_t bytes_total = 0;
    for (const FileRecord& record : *records) {
        bytes_total += static_cast<uint64_t>(std::max<int64_t>(record.file_size, 0));
    }
    ProgressTracker tracker(progress, records->size(), bytes_total);
    run_indexed(records->size(), workers, [&](size_t item, size_t worker) {
        const FileRecord& record = (*records)[item];
        problems[item] = restore_file(record, layout, *root, password, setid, scratch[worker]);
        tracker.file_done(static_cast<uint64_t>(std::max<int64_t>(record.file_size, 0)));
        return true;
    });

    RestoreOutcome outcome;
    outcome.file_count = records->size() + unreadable.size();
    for (const RestoreScratch& worker : scratch) {
        outcome.bytes_restored += worker.bytes_restored;
    }
    outcome.problems = std::move(unreadable);
    for (std::optional<std::string>& problem : problems) {
        if (problem) {
            outcome.problems.push_back(std::move(*problem));
        }
    }
    outcome.destination = destination;
    return outcome;
}

}  // namespace kivo
