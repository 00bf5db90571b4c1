/*
 * Computes where a repository's copies, superseded versions, journal and staging folders belong,
 * from its name and encrypt flag. Newest copies keep their relative path when plain and take a
 * hashed name when encrypted; versions have hashed names either way. Copy and version lookups
 * return none for text unfit to become a path, so callers must test the result.
 */
#include "archive/archive_layout.h"

#include <algorithm>

#include "archive/archive_folder.h"
#include "archive/backup.h"
#include "archive/confined_copies.h"
#include "archive/relative_path.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace kivo {

ArchiveLayout::ArchiveLayout(const fs::path& target_dir, const std::string& name, bool encrypt)
    : m_target(target_dir), m_name(name), m_encrypt(encrypt) {
    // Done first, because both folders below are built from m_target.
    m_target.make_preferred();
    m_folder = m_target / path_from_text(name);
    m_versions = m_folder / path_from_text(k_versions_folder_name);
}

fs::path ArchiveLayout::journal_path() const {
    return m_versions / path_from_text(k_journal_file_name);
}

fs::path ArchiveLayout::staging_folder(const std::string& timestamp) const {
    return m_target / path_from_text(std::string(k_staging_prefix) + timestamp + "_" + m_name);
}

bool ArchiveLayout::is_staging_name(std::string_view entry_name) const {
    // The parsed name is compared whole, so a staging folder of "photos-old" is not taken for one
    // of "photos".
    std::optional<ArchiveEntryName> parsed = parse_archive_entry_name(entry_name);
    return parsed && parsed->kind == ArchiveEntryKind::staging_folder &&
           parsed->repository == m_name;
}

std::optional<fs::path> ArchiveLayout::copy_name(std::string_view relative_text) const {
    // Runs for encrypted repositories too, although a hash could not leave the folder, so both
    // modes refuse the same paths. The empty base keeps the result relative.
    std::optional<fs::path> joined = join_contained(fs::path(), relative_text);
    if (!joined) {
        return std::nullopt;
    }
    if (m_encrypt) {
        return path_from_text(encrypted_file_name(relative_text));
    }
    return joined;
}

std::optional<fs::path> ArchiveLayout::copy_path(std::string_view relative_text) const {
    std::optional<fs::path> name = copy_name(relative_text);
    if (!name) {
        return std::nullopt;
    }
    return m_folder / *name;
}

std::optional<std::string> ArchiveLayout::version_name(std::string_view relative_text,
                                                       std::string_view sha256_hex) {
    const bool is_digest =
        sha256_hex.size() == 64 && std::all_of(sha256_hex.begin(), sha256_hex.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        });
    if (!is_digest) {
        return std::nullopt;
    }
    // Path hash, '.', content hash: 64 + 1 + 64 = 129 characters. Two contents of one path get
    // separate names, as do two paths with equal content. The path text is only hashed, so it
    // needs no containment check here.
    return encrypted_file_name(relative_text) + "." + std::string(sha256_hex);
}

std::optional<fs::path> ArchiveLayout::version_path(std::string_view relative_text,
                                                    std::string_view sha256_hex) const {
    std::optional<std::string> name = version_name(relative_text, sha256_hex);
    if (!name) {
        return std::nullopt;
    }
    return m_versions / path_from_text(*name);
}

std::optional<fs::path> ArchiveLayout::stored_copy(const FileRecord& record) const {
    return kivo::stored_copy(*this, record);
}

}  // namespace kivo
