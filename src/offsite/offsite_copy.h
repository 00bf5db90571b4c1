// Putting one repository of the archive on a remote: the objects its catalog
// names that the remote lacks go first, its catalog last (under a passing
// name, then moved into place), and only then do the objects no session names
// any more leave the remote.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "archive/archive_folder.h"
#include "archive/progress.h"
#include "db/catalog.h"
#include "offsite/rclone.h"
#include "offsite/remote_layout.h"
#include "offsite/remote_location.h"
#include "platform/result.h"

namespace kivo {

// Where a copy goes and with what.
struct OffsiteRemote {
    const Rclone& rclone;
    const RemoteLocation& location;
};

// What one repository's copy did.
struct RepositoryCopy {
    size_t objects_sent = 0;
    uint64_t bytes_sent = 0;
    size_t objects_present = 0;  // named by the catalog and already there
    size_t objects_removed = 0;  // no kept session names them any more
};

// This archive folder's id (kivo.id), made the first time it is asked for.
// Error: "Failed to read the archive id '{file}': {cause}" / "Failed to write ...".
Result<std::string> local_archive_id(const WritableArchive& archive);

// Makes the remote this archive's: writes its marker where there is none.
// Error: "The off-site location '{remote}' holds another archive's copy ({id},
// from '{machine}'); give each archive a location of its own", or rclone's.
Status claim_remote(const OffsiteRemote& remote, const RemoteArchiveMarker& ours);

// Copies `repository` (its password when encrypted). Nothing in the archive
// folder but its own staging folder is written. Errors: rclone's, the
// catalog's, a stored copy that cannot be staged. `progress` hears of the
// files and bytes sent, from rclone's own statistics.
Result<RepositoryCopy> copy_repository_offsite(const OffsiteRemote& remote,
                                               const WritableArchive& archive, Catalog& catalog,
                                               const Repository& repository,
                                               const std::optional<std::string>& password,
                                               const ProgressSink& progress = {});

// The key an encrypted repository's objects are named with. Error: derive_key's.
Result<AesKey> naming_key(const std::string& password, const RemoteRepositoryHeader& header);

}  // namespace kivo
