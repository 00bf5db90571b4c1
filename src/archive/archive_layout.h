// Where a repository's archived copies live inside the archive folder. One
// place knows the layout, so the backup run, the one-way deletion and the
// restore cannot disagree about it:
//
//   {target_dir}/{name}/{relative path}          newest plain copy of a path
//   {target_dir}/{name}/{storage name}           newest encrypted copy of a path
//   {target_dir}/{name}/.kivo-versions/{storage name}.{sha256}
//                                                a superseded copy that a kept
//                                                session still names
//   {target_dir}/{name}/.kivo-versions/placing   the paths a run is replacing
//                                                before its session is committed
//   {target_dir}/.tmp_kivo_backup_{timestamp}_{name}
//                                                the staging folder of a run
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/catalog.h"

namespace kivo {

class ArchiveFolder;

// Made by ArchiveFolder::layout, which checks the name first.
class ArchiveLayout {
  public:
    // The repository archive folder.
    const std::filesystem::path& folder() const { return m_folder; }

    // The folder of superseded copies.
    const std::filesystem::path& versions_folder() const { return m_versions; }

    // The journal of the paths being replaced by an uncommitted run.
    std::filesystem::path journal_path() const;

    // The staging folder of a run that named it at `timestamp`.
    std::filesystem::path staging_folder(const std::string& timestamp) const;

    // True when `entry_name` (a name directly in the archive folder) is a
    // staging folder of this repository, whatever its timestamp.
    bool is_staging_name(std::string_view entry_name) const;

    // Where the copy of `relative_text` lives, relative to the repository
    // archive folder (or to a staging folder): the relative path itself, or
    // the storage name. None when the text could leave the folder.
    std::optional<std::filesystem::path> copy_name(std::string_view relative_text) const;

    // The repository archive folder joined with copy_name().
    std::optional<std::filesystem::path> copy_path(std::string_view relative_text) const;

    // Where a superseded copy with content `sha256_hex` of `relative_text` is
    // kept. None when the digest is not 64 lowercase hex digits (the catalog is
    // a file anyone can edit, and the digest becomes part of a name).
    std::optional<std::filesystem::path> version_path(std::string_view relative_text,
                                                      std::string_view sha256_hex) const;

    // The name of that copy inside the versions folder.
    static std::optional<std::string> version_name(std::string_view relative_text,
                                                   std::string_view sha256_hex);

    // The copy that holds the bytes `record` names: its kept version when there
    // is one, else the newest copy of its path. None when the path could leave
    // the folder.
    std::optional<std::filesystem::path> stored_copy(const FileRecord& record) const;

    bool encrypted() const { return m_encrypt; }

  private:
    friend class ArchiveFolder;
    ArchiveLayout(const std::filesystem::path& target_dir, const std::string& name, bool encrypt);

    std::filesystem::path m_target;
    std::string m_name;
    std::filesystem::path m_folder;
    std::filesystem::path m_versions;
    bool m_encrypt;
};

}  // namespace kivo
