// Which session of a repository ls and diff mean: the one with the given id
// (as restore and verify find it), or the newest.
#pragma once

#include <cstdint>
#include <optional>

#include "app/open_archive.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// Session `session_id` of `repository` (the errors of session_of_repository),
// or its newest when no id is given. Error (not_found): "No archive history
// found for '{name}'"; or the catalog's.
Result<ArchiveSession> chosen_session(OpenArchive archive, const Repository& repository,
                                      std::optional<int64_t> session_id);

}  // namespace kivo
