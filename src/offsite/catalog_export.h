// The catalog one repository takes off-site: a copy of kivo.db holding that
// repository's rows alone, every session and record as they are (ids too, so
// `restore --archive-id` names the same session on either side).
#pragma once

#include <filesystem>

#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// Writes the catalog of `repository` as kivo.db into the existing, empty
// folder `folder` and yields it open. Nothing of another repository stays in
// the file, not even in its free pages. Error: "Failed to export the catalog
// of '{name}': {cause}".
Result<Catalog> export_repository_catalog(Catalog& catalog, const Repository& repository,
                                          const std::filesystem::path& folder);

}  // namespace kivo
