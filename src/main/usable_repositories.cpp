/*
 * Lists the catalog's repositories and lets through those whose name passes
 * check_repository_name_shape; a refused row is warned about and skipped, so one bad name doesn't
 * fail the listing. Choosing by name works on that filtered list, so a refused row can't be
 * reached by its name either.
 */
#include "main/usable_repositories.h"

#include <set>

#include "app/repository_lookup.h"
#include "archive/repository_name.h"
#include "db/catalog_ops.h"
#include "main/failure_line.h"

namespace kivo {

namespace {

// Start-up and the command both list the catalog; one warning per row is enough.
void warn_once(const Repository& row, const std::string& refusal) {
    // Lives as long as the process and is keyed by row id, so listing again stays silent about
    // rows already reported.
    static std::set<int64_t> reported;
    if (!reported.insert(row.id).second) {
        return;
    }
    print_error_line("Warning: Skipping the repository of '" + row.path +
                     "' in the catalog: " + refusal);
}

}  // namespace

Result<std::vector<Repository>> list_usable_repositories(Catalog& catalog) {
    Result<std::vector<Repository>> rows = list_repositories(catalog);
    if (!rows) {
        return rows;
    }
    std::vector<Repository> usable;
    usable.reserve(rows->size());
    for (Repository& row : *rows) {
        if (Status allowed = check_repository_name_shape(row.name); !allowed) {
            warn_once(row, allowed.error());
            continue;
        }
        usable.push_back(std::move(row));
    }
    return usable;
}

Result<std::vector<Repository>> usable_repositories_named(Catalog& catalog,
                                                          const std::optional<std::string>& name) {
    KIVO_TRY_ASSIGN(std::vector<Repository> usable, list_usable_repositories(catalog));
    if (!name) {
        return usable;
    }
    KIVO_TRY_ASSIGN(Repository named, repository_named(usable, *name));
    return std::vector<Repository>{std::move(named)};
}

}  // namespace kivo
