// Which session of a repository a command means: the one with the given id,
// or the newest. Shared by ls and diff, so both refuse a wrong id alike.
#pragma once

#include <cstdint>
#include <optional>

#include "app/open_archive.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// Session `session_id` of `repository`, or its newest when no id is given.
// Errors (not_found): "Archive session {id} not found", "Archive session {id}
// belongs to repository '{other}', not '{name}'", "No archive history found
// for '{name}'"; or the catalog's.
Result<ArchiveSession> session_of_repository(OpenArchive archive, const Repository& repository,
                                             std::optional<int64_t> session_id);

}  // namespace kivo
