// Reading an off-site copy back: the archive it belongs to, a repository's
// catalog, the objects one session needs laid out as an archive folder that
// the restore engine reads as it reads the local one, and a check of every
// object against the catalog.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/catalog.h"
#include "offsite/offsite_copy.h"
#include "offsite/remote_layout.h"
#include "platform/result.h"

namespace kivo {

// The remote's marker. Error: "'{remote}' holds no off-site copy of a Kivo
// archive", or rclone's.
Result<RemoteArchiveMarker> read_remote_marker(const OffsiteRemote& remote);

// The names of the repositories the remote holds, in name order.
Result<std::vector<std::string>> remote_repository_names(const OffsiteRemote& remote);

// A repository's header. Error: "'{remote}' holds no copy of '{name}'".
Result<RemoteRepositoryHeader> read_remote_header(const OffsiteRemote& remote,
                                                  const std::string& name);

// A repository's catalog, fetched into a work folder of its own, which then
// serves as the archive folder of a restore.
struct RemoteCatalog {
    RemoteRepositoryHeader header;
    Repository repository;  // its row in that catalog
    Catalog catalog;
    std::filesystem::path folder;
    std::optional<AesKey> key;  // encrypted: what its objects are named with
};

// Fetches (and, encrypted, decrypts with `password`) the catalog of `name`
// into `folder` (existing, empty). Errors: rclone's; decrypt_file's (a wrong
// password: kind wrong_password); "The off-site catalog of '{name}' is
// damaged: {cause}".
Result<RemoteCatalog> fetch_remote_catalog(const OffsiteRemote& remote, const std::string& name,
                                           const RemoteRepositoryHeader& header,
                                           const std::optional<std::string>& password,
                                           const std::filesystem::path& folder);

// Fetches the objects of the records of session `session_id` that `keep`
// keeps (all when empty) and puts each where the restore looks for the newest
// copy of its path. An object the remote lacks is left out: the restore names
// that file. Error: rclone's, a file that cannot be placed.
Status fetch_session_copies(const OffsiteRemote& remote, RemoteCatalog& fetched, int64_t session_id,
                            const std::function<bool(std::string_view)>& keep);

// Fetches the git state of session `session_id` (its state file and the
// objects it names) into the work folder's git state folder, where a restore
// --git reads it. A session the remote keeps no git state of fetches nothing.
// Errors: rclone's; the index's; the state's (a wrong password among them).
Status fetch_session_git_state(const OffsiteRemote& remote, const RemoteCatalog& fetched,
                               int64_t session_id, const std::optional<std::string>& password);

// What a check of a remote repository found: one line per object that is
// missing or whose bytes differ from its records.
struct RemoteCheck {
    size_t objects = 0;
    uint64_t bytes = 0;
    bool contents_read = true;  // false: encrypted without a password, sizes only
    std::vector<std::string> problems;
};

// Downloads every object any session names and checks it: plain, its
// SHA-256; encrypted, with the password, the SHA-256 of what it decrypts to
// (without one, its size).
Result<RemoteCheck> check_remote_repository(const OffsiteRemote& remote, RemoteCatalog& fetched,
                                            const std::optional<std::string>& password);

}  // namespace kivo
