// The archive side of "no link inside the archive folder is ever followed":
// every copy is reached from the archive folder one component at a time, each
// opened without following a link. A copy behind a link is not there; the
// link itself stands where a folder of ours belongs, and goes when the run
// removes or places something at its place.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "archive/archive_layout.h"
#include "crypto/encrypted_file.h"
#include "db/catalog.h"
#include "platform/confined_folder.h"
#include "platform/file.h"
#include "platform/result.h"

namespace kivo {

// The folder that holds `path` (the repository archive folder or a path below
// it), reached without following links and creating nothing, and the name of
// `path` in it. None when a folder on the way is missing, a link or no folder.
std::optional<std::pair<ConfinedFolder, std::string>> open_copy_folder(
    const ArchiveLayout& layout, const std::filesystem::path& path);

// What is at `path` below the repository archive folder (a link there is
// Kind::link); none when nothing is, or when it is reached only through a link.
// Error: the OS error text.
Result<std::optional<FileInfo>> copy_info(const ArchiveLayout& layout,
                                          const std::filesystem::path& path);

// copy_info for the copies one worker looks at in turn: the repository archive
// folder and the last folder looked into stay open from copy to copy (opened
// as copy_info opens them, never through a link), so that neighbouring copies
// cost one look each instead of one open per folder on the way; a folder
// that could not be opened is not tried again. For the looks of one phase of
// a run or a restore, while nothing makes or moves the copies' folders.
class CopyFolders {
  public:
    // As copy_info. Error: the OS error text.
    Result<std::optional<FileInfo>> info(const ArchiveLayout& layout,
                                         const std::filesystem::path& path);

    // As open_copy. Error: the OS error text.
    Result<File> open_read(const ArchiveLayout& layout, const std::filesystem::path& path);

  private:
    // The open folder that holds `path` and its name there; null when a
    // folder on the way is missing, a link or no folder.
    const ConfinedFolder* folder_of(const ArchiveLayout& layout, const std::filesystem::path& path,
                                    std::string& name);

    struct Opened {
        std::filesystem::path relative;        // below the repository archive folder
        std::optional<ConfinedFolder> folder;  // none when it could not be opened
        bool looked = false;
    };

    std::optional<ConfinedFolder> m_repository;
    std::filesystem::path m_repository_path;  // the repository archive folder m_repository is
    // The two folders looked into last (a copy's and the versions folder, as
    // a restore looks into both for each record); m_last indexes the newer.
    Opened m_folders[2];
    size_t m_last = 0;
};

// Opens the regular file at `path` for reading, never through a link. A copy
// reached only through a link fails as a missing one. Error: the OS error text.
Result<File> open_copy(const ArchiveLayout& layout, const std::filesystem::path& path);

// decrypt_stream over the copy at `path`, opened as open_copy() does. A copy
// that does not authenticate is tried with the other password of an
// unfinished password change too (password_check.h), after `restart` undid
// what the sink received (none: nothing to undo). Under a password the check
// value confirmed, a copy that opens with neither fails as
// k_authentication_failed (damaged), never as a wrong password.
Result<DecryptedInfo> decrypt_copy(const ArchiveLayout& layout, const std::filesystem::path& path,
                                   std::string_view password, const PlaintextSink& sink,
                                   const std::function<Status()>& restart = {});

// True when something is at `path`, reached without passing a link.
bool copy_exists(const ArchiveLayout& layout, const std::filesystem::path& path);

// Removes what is at `path`: a file, a link, a folder (with what it holds
// only when `with_content`). A link on the way is removed instead and nothing
// behind it is touched; nothing there is success. Error: the OS error text.
Status remove_copy(const ArchiveLayout& layout, const std::filesystem::path& path,
                   bool with_content = false);

// Moves what is at `from` to `to` (both below the repository archive folder),
// each reached without following links; a file or a link at `to` is replaced.
// Error: the OS error text, or that a folder on the way is missing or no
// plain folder.
Status move_copy(const ArchiveLayout& layout, const std::filesystem::path& from,
                 const std::filesystem::path& to);

// Renames the staged copy `name` (relative to `staging_folder`, a folder
// directly in the archive folder) over `target` below the repository archive
// folder, both reached without following links. Errors as move_copy's.
Status place_staged_copy(const ArchiveLayout& layout, const std::filesystem::path& staging_folder,
                         const std::filesystem::path& name, const std::filesystem::path& target);

// Makes the folder `folder` below the repository archive folder, its parent
// reached without following links (the folder itself may exist).
Status make_copy_folder(const ArchiveLayout& layout, const std::filesystem::path& folder);

// Flushes the entries of `folder` (the repository archive folder or a folder
// below it) to the disk, reached without following links. Error: the OS error
// text, or that a folder on the way is missing or no plain folder.
Status sync_copy_folder(const ArchiveLayout& layout, const std::filesystem::path& folder);

// The error of a folder of the archive that is a link or no folder at all.
std::string not_an_archive_folder_text(const std::filesystem::path& folder);

// Removes a link at `folder` (the repository archive folder or its versions
// folder), never entering it: what it leads to is no folder of ours. True
// when there was one.
bool clear_foreign_folder_entry(const std::filesystem::path& folder);

// The copy that holds the bytes `record` names: its kept version when there is
// one, else the newest copy of its path. None when the path could leave the folder.
std::optional<std::filesystem::path> stored_copy(const ArchiveLayout& layout,
                                                 const FileRecord& record);

// stored_copy, the kept version looked for through `folders`.
std::optional<std::filesystem::path> stored_copy(const ArchiveLayout& layout,
                                                 const FileRecord& record, CopyFolders& folders);

}  // namespace kivo
