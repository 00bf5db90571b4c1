/*
 * A linear scan over a list the caller has already loaded, so the lookup queries no catalog itself
 * and its answer is only as current as that list.
 */
#include "app/repository_lookup.h"

#include <algorithm>

namespace kivo {

Result<Repository> repository_named(const std::vector<Repository>& repositories,
                                    const std::string& name) {
    const auto found = std::find_if(repositories.begin(), repositories.end(),
                                    [&](const Repository& row) { return row.name == name; });
    if (found == repositories.end()) {
        return error(ErrorKind::not_found, "Repository '" + name + "' not registered in database");
    }
    return *found;
}

}  // namespace kivo
