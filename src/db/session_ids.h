// What the catalog knows of session ids it no longer holds: ids are handed out
// in rising order and never again (AUTOINCREMENT), so a missing id at or below
// the highest one ever handed out belonged to a session that was dropped.
#pragma once

#include <cstdint>

#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// The highest session id the catalog has ever handed out (0 when none): its
// AUTOINCREMENT counter, or the highest id kept when a catalog has no counter.
// Error: "Failed to query session ids: {SQLite's message}".
Result<int64_t> highest_session_id_issued(Catalog& catalog);

}  // namespace kivo
