// What the test tools share: a failure said on standard error, and the
// repository a name on their command line names.
#pragma once

#include <iostream>
#include <string>
#include <vector>

#include "db/catalog.h"
#include "db/catalog_ops.h"
#include "platform/result.h"

namespace kivo::tool {

// Says `text` on standard error; the tool's exit status 1.
inline int fail(const std::string& text) {
    std::cerr << text << '\n';
    return 1;
}

// The catalog's repository called `name`; an error when the catalog cannot
// list its repositories or knows none of that name.
inline Result<Repository> repository_named(Catalog& catalog, const std::string& name) {
    KIVO_TRY_ASSIGN(std::vector<Repository> repositories, list_repositories(catalog));
    for (const Repository& repository : repositories) {
        if (repository.name == name) {
            return repository;
        }
    }
    return error("no repository " + name);
}

}  // namespace kivo::tool
