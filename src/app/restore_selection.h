// The check before a partial restore: its patterns must keep at least one file
// of the session, or the restore writes nothing at all.
#pragma once

#include <cstdint>

#include "app/open_archive.h"
#include "archive/path_selection.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// Success when `selection` is empty, keeps a file of session `session_id`, or
// the session is not one of `repository`'s (the restore itself refuses that).
// Error (not_found): "No file in session {id} of '{name}' matches the given
// --include and --exclude patterns; nothing was restored", or the catalog's.
Status check_restore_selection(OpenArchive archive, const Repository& repository,
                               int64_t session_id, const IncludeExclude& selection);

}  // namespace kivo
