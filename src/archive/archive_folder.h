// The archive folder as one thing: every name Kivo keeps in it, the catalog
// it holds, the layout of each repository's copies, and the lock a writer
// takes. Everything else reaches the folder through these types:
//
//   {archive}/kivo.db                   the catalog (SQLite; -journal, -wal and
//                                       -shm beside it while it is written)
//   {archive}/kivo.lock                 held by the process that writes
//   {archive}/.tmp_kivo_backup_{timestamp}_{name}
//                                       the staging folder of a run
//   {archive}/kivo.id                   the archive's id, which its off-site
//                                       copies carry (made by the first copy)
//   {archive}/.tmp_kivo_offsite_{name}  what an off-site copy of {name} sends
//   {archive}/{name}/                   a repository's copies (ArchiveLayout)
//   {archive}/.kivo-git/{name}/         the git state of a repository's
//                                       sessions (GitStateStore)
//   {archive}/.kivo-keys/{name}/        an encrypted repository's password
//                                       check value and, while its password
//                                       is being changed, the change's journal
//                                       (password_check.h); outside the
//                                       repository's folder, which a one-way
//                                       run prunes
//   {archive}/{name}/.kivo-versions/    superseded copies and the journal
//                                       `placing`; files on their way in
//                                       start with `.kivo-tmp-`
//
// Writing (a backup run, a repository's removal) takes a WritableArchive,
// which exists only while its process holds kivo.lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archive_layout.h"
#include "db/catalog.h"
#include "platform/archive_lock.h"
#include "platform/line_sink.h"
#include "platform/result.h"

namespace kivo {

// The catalog's companions that SQLite makes beside it while it writes.
inline constexpr std::string_view k_catalog_journal_file_name = "kivo.db-journal";
inline constexpr std::string_view k_catalog_wal_file_name = "kivo.db-wal";
inline constexpr std::string_view k_catalog_shm_file_name = "kivo.db-shm";
// A run's staging folder: this prefix, a 14-digit local timestamp, '_' and the
// repository's name.
inline constexpr std::string_view k_staging_prefix = ".tmp_kivo_backup_";
inline constexpr size_t k_staging_timestamp_digits = 14;
// The git state of every repository's sessions, one folder per repository.
inline constexpr std::string_view k_git_state_folder_name = ".kivo-git";
// What an off-site copy of a repository stages: this prefix and its name.
inline constexpr std::string_view k_offsite_staging_prefix = ".tmp_kivo_offsite_";
// The archive's id, one line of 32 hex digits.
inline constexpr std::string_view k_archive_id_file_name = "kivo.id";
// The password check values of the encrypted repositories, one folder each.
inline constexpr std::string_view k_password_check_folder_name = ".kivo-keys";
// A file written under a passing name and renamed into place.
inline constexpr std::string_view k_temporary_prefix = ".kivo-tmp-";
// Inside a repository's folder: the superseded copies a kept session names.
inline constexpr std::string_view k_versions_folder_name = ".kivo-versions";
// Inside the versions folder: the paths a run replaces before it commits.
inline constexpr std::string_view k_journal_file_name = "placing";
// A restored file until it is whole, in the restore's destination: this
// prefix, the process id, '-' and a counter.
inline constexpr std::string_view k_restore_temp_prefix = ".kivo-restore-";

// The names that the top of the archive folder keeps for Kivo, and the
// prefixes of the names it makes as it goes; no repository may be called so.
inline constexpr std::string_view k_archive_own_names[] = {
    k_catalog_file_name,     k_catalog_journal_file_name, k_catalog_wal_file_name,
    k_catalog_shm_file_name, k_archive_lock_file_name,   k_git_state_folder_name,
    k_archive_id_file_name,
    k_password_check_folder_name,
};
inline constexpr std::string_view k_archive_own_prefixes[] = {k_staging_prefix, k_temporary_prefix,
                                                              k_offsite_staging_prefix};

// Which of Kivo's own entries a name at the top of the archive folder is.
enum class ArchiveEntryKind {
    catalog,          // kivo.db
    catalog_journal,  // kivo.db-journal, kivo.db-wal, kivo.db-shm
    lock,             // kivo.lock
    staging_folder,   // .tmp_kivo_backup_{14 digits}_{name}
    temporary,        // .kivo-tmp-...
    git_state,        // .kivo-git
    archive_id,       // kivo.id
    offsite_staging,  // .tmp_kivo_offsite_{name}
    password_checks,  // .kivo-keys
};

struct ArchiveEntryName {
    ArchiveEntryKind kind;
    std::string_view repository;  // a staging folder's repository name, else empty (both kinds)
    std::string_view timestamp;   // a staging folder's 14 digits, else empty
};

// What `name`, found directly inside the archive folder, is to Kivo: one of
// its own entries, spelt exactly as Kivo writes them, or none (a repository's
// folder, or anything else). A name that only begins like a staging folder is
// none: Kivo never made it.
std::optional<ArchiveEntryName> parse_archive_entry_name(std::string_view name);

// The archive folder at one path. Cheap to copy; touches nothing until asked.
class ArchiveFolder {
  public:
    explicit ArchiveFolder(std::filesystem::path root);

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path catalog_path() const;
    std::filesystem::path lock_path() const;
    std::filesystem::path archive_id_path() const;
    // Where an off-site copy of repository `name` stages what it sends.
    std::filesystem::path offsite_staging_folder(const std::string& name) const;

    // Where repository `name`'s copies live, once the name passed the name
    // rule on its own (check_repository_name_shape); else the rule's refusal.
    Result<ArchiveLayout> layout(const std::string& name, bool encrypt) const;
    Result<ArchiveLayout> layout(const Repository& repository) const;

    // Creates the folder when it is missing (create_catalog_folder).
    Status create() const;

    // kivo.db and kivo.lock are each a regular file or nothing: never a link
    // (whatever it leads to would be written), a folder or a FIFO. Error:
    // check_regular_or_absent's, naming the first that is not.
    Status check_own_files() const;

    // The catalog in the folder, opened (created and migrated as needed: see
    // open_catalog), or a private copy in memory that leaves the folder as it
    // is (open_catalog_copy). Errors: theirs.
    Result<Catalog> open_catalog(const LineSink& notice) const;
    Result<Catalog> open_catalog_copy() const;

    // Where the git state of repository `name` is kept (a name that passed
    // the name rule).
    std::filesystem::path git_state_folder(const std::string& name) const;

    // Where repository `name`'s password check value and the journal of a
    // password change are kept (a name that passed the name rule).
    std::filesystem::path password_check_folder(const std::string& name) const;

  private:
    std::filesystem::path m_root;
};

// The archive folder while this process holds its lock: the only way to the
// operations that change what is in it. Move-only; the lock goes with it.
class WritableArchive {
  public:
    // Takes kivo.lock of the existing folder without waiting. Errors:
    // ArchiveLock::acquire's ("Another kivo process ... is working on the
    // archive folder ...", "Failed to lock the archive folder ...").
    static Result<WritableArchive> open(const ArchiveFolder& folder);

    const ArchiveFolder& folder() const { return m_folder; }
    const std::filesystem::path& root() const { return m_folder.root(); }
    Result<ArchiveLayout> layout(const Repository& repository) const {
        return m_folder.layout(repository);
    }

  private:
    WritableArchive(ArchiveFolder folder, ArchiveLock lock)
        : m_folder(std::move(folder)), m_lock(std::move(lock)) {}
    ArchiveFolder m_folder;
    ArchiveLock m_lock;
};

}  // namespace kivo
