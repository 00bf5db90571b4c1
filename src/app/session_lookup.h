// The session a restore or a verify reads when the person names its id, and
// why an id cannot be it: no such session ever, one of another repository, or
// one the catalog no longer keeps.
#pragma once

#include <cstdint>

#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// Session `session_id` of `repository`. Errors (kind not_found), one line each:
// "Archive session {id} does not exist. 'kivo sessions --repo {name}' lists the
// sessions kept.", "Archive session {id} belongs to repository '{other}', not
// to '{name}'.", "Archive session {id} was dropped: '{name}' is a one-way
// repository, which keeps only its newest session. 'kivo sessions --repo
// {name}' lists it." (an id below its newest), "Archive session {id} was
// dropped from the catalog. 'kivo sessions --repo {name}' lists the sessions
// kept."; and the catalog's read errors.
Result<ArchiveSession> session_of_repository(Catalog& catalog, const Repository& repository,
                                             int64_t session_id);

// Session `session_id`, whichever repository it belongs to. Errors as above
// without a repository: "Archive session {id} does not exist. 'kivo sessions'
// lists the sessions kept.", "Archive session {id} was dropped from the
// catalog (one-way repositories keep only their newest session). 'kivo
// sessions' lists the sessions kept."
Result<ArchiveSession> existing_session(Catalog& catalog, int64_t session_id);

}  // namespace kivo
