/*
 * Turns a path inside the archive into an open folder handle plus a last name, then looks, reads,
 * moves or deletes through that pair. below_folder checks the path as text, open_repository_folder
 * opens the base, and open_copy_folder goes on to the parent. Lookups turn a failure on the way
 * into "none", while reach turns the same failure into an error for the operations that change the
 * archive. CopyFolders takes the same way but keeps handles open between calls. Folders are
 * created by make_copy_folder alone, so it has to run before a copy is moved or placed into a new
 * folder.
 */
#include "archive/confined_copies.h"

#include <cerrno>

#include "archive/password_check.h"
#include "platform/dir_list.h"
#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/text.h"

namespace kivo {

namespace fs = std::filesystem;

namespace {

// The path of `path` below the repository archive folder, its components
// plain names; none when it is not below.
std::optional<fs::path> below_folder(const ArchiveLayout& layout, const fs::path& path) {
    // Compared component by component, not as characters: with the folder /a/repo, the path
    // /a/repo/x/y stops at x, while /a/repo2/x differs at repo2 and is refused although its text
    // begins the same.
    auto [folder_end, path_end] =
        std::mismatch(layout.folder().begin(), layout.folder().end(), path.begin(), path.end());
    // The folder itself is refused too, as it leaves no name below it; sync_copy_folder handles
    // that case before it asks.
    if (folder_end != layout.folder().end() || path_end == path.end()) {
        return std::nullopt;
    }
    fs::path relative;
    for (auto it = path_end; it != path.end(); ++it) {
        // The prefix test does not resolve "..", so /a/repo/../x passes it and is stopped here. An
        // empty component comes from a trailing separator, and a rooted one would replace the
        // gathered path in the append below instead of extending it.
        if (it->empty() || *it == "." || *it == ".." || it->has_root_path()) {
            return std::nullopt;
        }
        relative /= *it;
    }
    return relative;
}

// The repository archive folder itself: the archive folder above it is the
// user's choice (a link there is followed), the repository's folder is ours.
Result<ConfinedFolder> open_repository_folder(const ArchiveLayout& layout) {
    Result<ConfinedFolder> archive = ConfinedFolder::open_root(layout.folder().parent_path());
    KIVO_TRY(archive);
    return archive->open_existing(layout.folder().filename());
}

}  // namespace

std::optional<std::pair<ConfinedFolder, std::string>> open_copy_folder(const ArchiveLayout& layout,
                                                                       const fs::path& path) {
    std::optional<fs::path> relative = below_folder(layout, path);
    if (!relative) {
        return std::nullopt;
    }
    Result<ConfinedFolder> folder = open_repository_folder(layout);
    if (!folder) {
        return std::nullopt;
    }
    // A copy directly in the repository folder has no parent part, and the folder already open is
    // its holder.
    if (relative->has_parent_path()) {
        folder = folder->open_existing(relative->parent_path());
        if (!folder) {
            return std::nullopt;
        }
    }
    // The caller gets ownership of the handle and works on the name inside it, so the folders on
    // the way are not looked up again by path.
    return std::make_pair(std::move(folder.value()), path_to_raw_text(relative->filename()));
}

Result<std::optional<FileInfo>> copy_info(const ArchiveLayout& layout, const fs::path& path) {
    auto place = open_copy_folder(layout, path);
    if (!place) {
        return std::optional<FileInfo>();
    }
    return place->first.entry_info(place->second);
}

// The returned pointer leads into this object's own members. A later call may close or replace
// that folder, so it must be used before the next lookup and not kept.
const ConfinedFolder* CopyFolders::folder_of(const ArchiveLayout& layout, const fs::path& path,
                                             std::string& name) {
    std::optional<fs::path> relative = below_folder(layout, path);
    if (!relative) {
        return nullptr;
    }
    // The two remembered folders were opened below the previous repository folder, and their
    // relative paths would match just as well under another layout. They are dropped together with
    // it. m_last can stay, since both slots are then empty.
    if (!m_repository || m_repository_path != layout.folder()) {
        m_repository.reset();
        for (Opened& opened : m_folders) {
            opened = Opened();
        }
        // A folder that is not there is looked for again next time.
        Result<ConfinedFolder> opened = open_repository_folder(layout);
        if (!opened) {
            return nullptr;
        }
        m_repository.emplace(std::move(opened).value());
        m_repository_path = layout.folder();
    }
    name = path_to_raw_text(relative->filename());
    if (!relative->has_parent_path()) {
        return &*m_repository;
    }
    const fs::path parent = relative->parent_path();
    // The newer slot is tried first and a hit becomes the newer one. With lookups alternating
    // between src and versions both stay open; a lookup in doc right after versions takes the
    // place of src.
    for (size_t slot : {m_last, 1 - m_last}) {
        if (m_folders[slot].looked && m_folders[slot].relative == parent) {
            m_last = slot;
            return m_folders[slot].folder ? &*m_folders[slot].folder : nullptr;
        }
    }
    // In the place of the one looked into longer ago; a folder that is not
    // there (a versions folder never made) is remembered as missing too.
    Opened& older = m_folders[1 - m_last];
    // Emptied before the attempt, so that a failed open leaves the slot without a folder rather
    // than with the old handle under the new path.
    older.folder.reset();
    Result<ConfinedFolder> opened = m_repository->open_existing(parent);
    if (opened) {
        older.folder.emplace(std::move(opened).value());
    }
    older.relative = parent;
    older.looked = true;
    m_last = 1 - m_last;
    return older.folder ? &*older.folder : nullptr;
}

Result<std::optional<FileInfo>> CopyFolders::info(const ArchiveLayout& layout,
                                                  const fs::path& path) {
    std::string name;
    const ConfinedFolder* folder = folder_of(layout, path, name);
    if (folder == nullptr) {
        return std::optional<FileInfo>();
    }
    return folder->entry_info(name);
}

Result<File> CopyFolders::open_read(const ArchiveLayout& layout, const fs::path& path) {
    std::string name;
    const ConfinedFolder* folder = folder_of(layout, path, name);
    // The reason the folder could not be opened was not kept, so the caller sees the same text as
    // for a missing file.
    if (folder == nullptr) {
        return error(os_error_text(ENOENT));
    }
    return folder->open_read(name);
}

Result<File> open_copy(const ArchiveLayout& layout, const fs::path& path) {
    auto place = open_copy_folder(layout, path);
    if (!place) {
        return error(os_error_text(ENOENT));
    }
    return place->first.open_read(place->second);
}

Result<DecryptedInfo> decrypt_copy(const ArchiveLayout& layout, const fs::path& path,
                                   std::string_view password, const PlaintextSink& sink,
                                   const std::function<Status()>& restart) {
    // Each attempt opens the copy anew, so the second password reads from the first byte and not
    // from where the first attempt stopped.
    auto attempt = [&](std::string_view with) -> Result<DecryptedInfo> {
        Result<File> input = open_copy(layout, path);
        if (!input) {
            return error("Failed to read encrypted file: " + input.error());
        }
        return decrypt_open_stream(*input, with, sink);
    };
    Result<DecryptedInfo> opened = attempt(password);
    // Another password can help only against wrong_password; success and other errors are final.
    if (opened || opened.kind() != ErrorKind::wrong_password) {
        return opened;
    }
    const std::string given(password);
    if (std::optional<std::string> other = other_password(layout.folder(), given)) {
        // The sink may already hold output of the failed attempt, and the second attempt delivers
        // from the beginning. A restart that fails ends the call before anything more is written.
        if (restart) {
            KIVO_TRY(restart());
        }
        opened = attempt(*other);
        if (opened || opened.kind() != ErrorKind::wrong_password) {
            return opened;
        }
    }
    // The check value took the password: this copy's bytes are wrong.
    if (password_confirmed(layout.folder(), given)) {
        return error(std::string(k_authentication_failed));
    }
    // With the password unconfirmed, this is still the wrong_password failure of the last attempt
    // made.
    return opened;
}

bool copy_exists(const ArchiveLayout& layout, const fs::path& path) {
    Result<std::optional<FileInfo>> info = copy_info(layout, path);
    // A failed lookup counts as false too, so false does not prove that the place is empty.
    return info && info->has_value();
}

Status remove_copy(const ArchiveLayout& layout, const fs::path& path, bool with_content) {
    std::optional<fs::path> relative = below_folder(layout, path);
    if (!relative) {
        return error("'" + path_to_text(path) + "' is outside the repository archive folder");
    }
    Result<ConfinedFolder> folder = open_repository_folder(layout);
    if (!folder) {
        // Nothing of ours below a missing folder or a link; the link itself
        // goes where the run makes the folder.
        return {};
    }
    const fs::path parent = relative->parent_path();
    // Walked one component at a time because a failure must be pinned to its place. For d/e/f with
    // e a link, d opens, e does not, and e is removed from the open d; f is never looked at. For a
    // copy directly in the repository folder the loop does not run.
    for (const fs::path& component : parent) {
        const std::string name = path_to_raw_text(component);
        Result<ConfinedFolder> next = folder->open_existing(component);
        if (!next) {
            Result<std::optional<FileInfo>> info = folder->entry_info(name);
            if (info && info->has_value() && (*info)->kind == FileInfo::Kind::link) {
                // A link where a folder of ours belongs: it goes, what it
                // leads to stays untouched.
                return folder->remove_entry(name);
            }
            return {};  // a file on the way: nothing is at the path
        }
        folder = std::move(next);
    }
    return folder->remove_entry(path_to_raw_text(relative->filename()), with_content);
}

bool clear_foreign_folder_entry(const fs::path& folder) {
    if (!is_link(folder)) {
        return false;
    }
    (void)remove_entry(folder);
    // True says that a link was found, not that its removal succeeded.
    return true;
}

std::optional<fs::path> stored_copy(const ArchiveLayout& layout, const FileRecord& record) {
    CopyFolders folders;
    return stored_copy(layout, record, folders);
}

std::optional<fs::path> stored_copy(const ArchiveLayout& layout, const FileRecord& record,
                                    CopyFolders& folders) {
    // Worked out first, so a record whose path the layout refuses gives none before a version is
    // looked for.
    std::optional<fs::path> newest = layout.copy_path(record.relative_path);
    if (!newest) {
        return std::nullopt;
    }
    std::optional<fs::path> version = layout.version_path(record.relative_path, record.sha256_hash);
    if (version) {
        Result<std::optional<FileInfo>> kept = folders.info(layout, *version);
        // Only a regular file counts as the kept version. A link or folder at its place, or a
        // failed lookup, falls back to the newest copy's path, which is returned without checking
        // that anything is there.
        if (kept && kept->has_value() && (*kept)->kind == FileInfo::Kind::regular) {
            return version;
        }
    }
    return newest;
}

namespace {

// The folder holding `path` below the repository archive folder and its name
// there, or the error that says why it cannot be reached.
Result<std::pair<ConfinedFolder, std::string>> reach(const ArchiveLayout& layout,
                                                     const fs::path& path) {
    auto place = open_copy_folder(layout, path);
    if (!place) {
        return error(not_an_archive_folder_text(path.parent_path()));
    }
    return std::move(*place);
}

}  // namespace

std::string not_an_archive_folder_text(const fs::path& folder) {
    return "'" + path_to_text(folder) +
           "' is a link or not a folder; nothing in the archive folder is reached through a link";
}

Status move_copy(const ArchiveLayout& layout, const fs::path& from, const fs::path& to) {
    auto source = reach(layout, from);
    KIVO_TRY(source);
    // Both ends are opened before anything moves, so an unreachable target leaves the source where
    // it was.
    auto target = reach(layout, to);
    KIVO_TRY(target);
    return source->first.move_to(source->second, target->first, target->second);
}

Status place_staged_copy(const ArchiveLayout& layout, const fs::path& staging_folder,
                         const fs::path& name, const fs::path& target) {
    Result<ConfinedFolder> archive = ConfinedFolder::open_root(layout.folder().parent_path());
    KIVO_TRY(archive);
    // The staging folder lies beside the repository folder, where reach would refuse it, so it is
    // opened from the archive folder above. For the staging folder /a/s and the name x/y, s/x is
    // opened below /a and y is moved out of it.
    Result<ConfinedFolder> staged =
        archive->open_existing(fs::path(staging_folder.filename()) / name.parent_path());
    KIVO_TRY(staged);
    auto place = reach(layout, target);
    KIVO_TRY(place);
    return staged->move_to(path_to_raw_text(name.filename()), place->first, place->second);
}

Status sync_copy_folder(const ArchiveLayout& layout, const fs::path& folder) {
    Result<ConfinedFolder> repository = open_repository_folder(layout);
    KIVO_TRY(repository);
    if (folder == layout.folder()) {
        return repository->sync();
    }
    std::optional<fs::path> relative = below_folder(layout, folder);
    if (!relative) {
        return error(not_an_archive_folder_text(folder));
    }
    // Opens the folder itself and not its parent, since it is the folder's own entries that are
    // flushed.
    Result<ConfinedFolder> below = repository->open_existing(*relative);
    if (!below) {
        return error(not_an_archive_folder_text(folder));
    }
    return below->sync();
}

Status make_copy_folder(const ArchiveLayout& layout, const fs::path& folder) {
    // The parent must exist already, as reach creates nothing: for a/b, a has to be made by an
    // earlier call.
    auto place = reach(layout, folder);
    KIVO_TRY(place);
    Result<ConfinedFolder> made = place->first.open_below(path_from_raw_text(place->second));
    KIVO_TRY(made);
    return {};
}

}  // namespace kivo
