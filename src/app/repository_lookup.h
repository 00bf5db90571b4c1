// The repository a person names: one rule and one text for every command and
// flow that takes a repository by its name.
#pragma once

#include <string>
#include <vector>

#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// The first of `repositories` whose name equals `name` byte for byte (names
// are compared exactly, letter case included). Error (not_found):
// "Repository '{name}' not registered in database".
Result<Repository> repository_named(const std::vector<Repository>& repositories,
                                    const std::string& name);

}  // namespace kivo
