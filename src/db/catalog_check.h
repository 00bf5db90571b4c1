// Whether the catalog file is whole, for `kivo verify`: SQLite's own check of
// its pages, then every row read by the catalog's column rules.
#pragma once

#include <string>

#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// Runs PRAGMA quick_check, then reads every repository, session and file
// record. `file` names the catalog in the error: "The catalog '{file}' is
// damaged: {what was found first}" (with how many problems or records).
Status check_catalog(Catalog& catalog, const std::string& file);

}  // namespace kivo
