// The one gate between stored repository names and paths: a name read from the
// catalog becomes a folder inside the archive folder, so a row whose name
// breaks the name rule (say "../victim", written by hand or by another tool)
// is never used, only reported.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// The catalog's repositories whose names pass the name rule (each on its own,
// not compared with the others), in catalog order. Each row left out is
// reported once per process on standard error as "Warning: Skipping the
// repository of '{path}' in the catalog: {refusal}". Error: the catalog's.
Result<std::vector<Repository>> list_usable_repositories(Catalog& catalog);

// The usable repositories, or only the one named `name` (repository_named).
// Errors: the catalog's, repository_named's.
Result<std::vector<Repository>> usable_repositories_named(Catalog& catalog,
                                                          const std::optional<std::string>& name);

}  // namespace kivo
