/*
 * Filters the catalog's repositories down to those whose names pass the shape check. A listing
 * error is passed on, while a refused row costs only a warning and the rest keep their order.
 */
#include "main/usable_repositories.h"

#include <cstdio>
#include <iostream>
#include <set>

#include "archive/repository_name.h"
#include "db/catalog_ops.h"

namespace kivo {

namespace {

// Start-up and the command both list the catalog; one warning per row is enough.
void warn_once(const Repository& row, const std::string& refusal) {
    // Lives as long as the process and is keyed by row id, so a second listing stays silent.
    static std::set<int64_t> reported;
    if (!reported.insert(row.id).second) {
        return;
    }
    // Flushing both output layers first puts the warning after text already printed.
    std::cout.flush();
    std::fflush(stdout);
    std::cerr << "Warning: Skipping the repository of '" << row.path
              << "' in the catalog: " << refusal << '\n';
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

}  // namespace kivo
