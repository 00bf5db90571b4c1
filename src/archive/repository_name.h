// The repository name rule, shared by registration, start-up and every reader
// of stored names: a single plain folder name that every system the archive
// may move to can hold, none of the archive folder's own names, and unique
// among the registered names also when letter case is ignored.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"

namespace kivo {

// Success, or the one refusal text for a name that breaks the rule.
Status check_repository_name(const std::string& name,
                             const std::vector<std::string>& registered_names);

// The same rule without the comparison with other names: whether a stored
// name may form a path inside the archive folder. Same refusal text.
Status check_repository_name_shape(const std::string& name);

}  // namespace kivo
