/*
 * Recognises the names Kivo keeps at the top of the archive folder and builds the paths below its
 * root. Both work on text and paths alone; the disk is reached only through the calls that create,
 * check, open or lock. Repository names are checked when a layout is made, while the other path
 * builders join the name as given. WritableArchive ties a folder to its held lock, so having one
 * shows that the lock was acquired.
 */
#include "archive/archive_folder.h"

#include <algorithm>
#include <utility>

#include "archive/repository_name.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace kivo {

namespace fs = std::filesystem;

namespace {

// Empty text passes, so the caller has to settle the length first.
bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `.tmp_kivo_backup_{14 digits}_{name}`, the name not empty.
std::optional<ArchiveEntryName> parse_staging_name(std::string_view name) {
    // The caller must have matched the prefix already: substr throws when the name is shorter than
    // it.
    std::string_view rest = name.substr(k_staging_prefix.size());
    // At least 16 characters must follow the prefix: 14 digits, '_' and one of the name.
    // "20240131120000_a" passes, while "20240131120000_" has 15 and is refused. Testing the size
    // first keeps the index in range.
    if (rest.size() <= k_staging_timestamp_digits + 1 || rest[k_staging_timestamp_digits] != '_') {
        return std::nullopt;
    }
    std::string_view timestamp = rest.substr(0, k_staging_timestamp_digits);
    if (!all_digits(timestamp)) {
        return std::nullopt;
    }
    // The separator is found by position, so a name may hold underscores itself:
    // "20240131120000_my_repo" gives "my_repo".
    return ArchiveEntryName{ArchiveEntryKind::staging_folder,
                            rest.substr(k_staging_timestamp_digits + 1), timestamp};
}

}  // namespace

// Whole names are compared exactly and the three prefixes do not overlap, so a name can match one
// kind at most. The views in the result point into `name`, whose characters must outlive it.
std::optional<ArchiveEntryName> parse_archive_entry_name(std::string_view name) {
    if (name == k_catalog_file_name) {
        return ArchiveEntryName{ArchiveEntryKind::catalog, {}, {}};
    }
    if (name == k_catalog_journal_file_name || name == k_catalog_wal_file_name ||
        name == k_catalog_shm_file_name) {
        return ArchiveEntryName{ArchiveEntryKind::catalog_journal, {}, {}};
    }
    if (name == k_archive_lock_file_name) {
        return ArchiveEntryName{ArchiveEntryKind::lock, {}, {}};
    }
    if (name == k_git_state_folder_name) {
        return ArchiveEntryName{ArchiveEntryKind::git_state, {}, {}};
    }
    if (name == k_archive_id_file_name) {
        return ArchiveEntryName{ArchiveEntryKind::archive_id, {}, {}};
    }
    // The bare prefix names no repository and ends as none; ".tmp_kivo_offsite_docs" gives "docs".
    if (name.starts_with(k_offsite_staging_prefix) && name.size() > k_offsite_staging_prefix.size()) {
        return ArchiveEntryName{ArchiveEntryKind::offsite_staging,
                                name.substr(k_offsite_staging_prefix.size()), {}};
    }
    if (name == k_password_check_folder_name) {
        return ArchiveEntryName{ArchiveEntryKind::password_checks, {}, {}};
    }
    if (name.starts_with(k_staging_prefix)) {
        return parse_staging_name(name);
    }
    if (name.starts_with(k_temporary_prefix) && name.size() > k_temporary_prefix.size()) {
        return ArchiveEntryName{ArchiveEntryKind::temporary, {}, {}};
    }
    return std::nullopt;
}

ArchiveFolder::ArchiveFolder(fs::path root) : m_root(std::move(root)) {}

// Joining an absolute path would replace m_root, which is one reason the name must have passed the
// name rule beforehand.
fs::path ArchiveFolder::git_state_folder(const std::string& name) const {
    return m_root / path_from_text(k_git_state_folder_name) / path_from_text(name);
}

fs::path ArchiveFolder::password_check_folder(const std::string& name) const {
    return m_root / path_from_text(k_password_check_folder_name) / path_from_text(name);
}

fs::path ArchiveFolder::catalog_path() const {
    return m_root / path_from_text(k_catalog_file_name);
}

fs::path ArchiveFolder::lock_path() const {
    return m_root / path_from_text(k_archive_lock_file_name);
}

fs::path ArchiveFolder::archive_id_path() const {
    return m_root / path_from_text(k_archive_id_file_name);
}

fs::path ArchiveFolder::offsite_staging_folder(const std::string& name) const {
    return m_root / path_from_text(std::string(k_offsite_staging_prefix) + name);
}

Result<ArchiveLayout> ArchiveFolder::layout(const std::string& name, bool encrypt) const {
    // The check comes before the layout is built, so a refused name never becomes part of its
    // paths.
    KIVO_TRY(check_repository_name_shape(name));
    return ArchiveLayout(m_root, name, encrypt);
}

Result<ArchiveLayout> ArchiveFolder::layout(const Repository& repository) const {
    return layout(repository.name, repository.encrypt);
}

Status ArchiveFolder::create() const {
    return create_catalog_folder(path_to_text(m_root));
}

Status ArchiveFolder::check_own_files() const {
    KIVO_TRY(check_regular_or_absent(catalog_path()));
    return check_regular_or_absent(lock_path());
}

Result<Catalog> ArchiveFolder::open_catalog(const LineSink& notice) const {
    // The qualifier is needed: inside the class, the plain name finds this member and hides the
    // free function.
    return kivo::open_catalog(path_to_text(m_root), notice);
}

Result<Catalog> ArchiveFolder::open_catalog_copy() const {
    return kivo::open_catalog_copy(path_to_text(m_root));
}

Result<WritableArchive> WritableArchive::open(const ArchiveFolder& folder) {
    // The lock is taken before the object exists, so a failure yields no WritableArchive. On
    // success it moves in beside a copy of the folder, and the caller's `folder` need not outlive
    // the result.
    Result<ArchiveLock> lock = ArchiveLock::acquire(folder.root());
    KIVO_TRY(lock);
    return WritableArchive(folder, std::move(lock).value());
}

}  // namespace kivo
