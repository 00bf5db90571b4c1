// The repository name rule, shared by registration and start-up: a single plain
// folder name, unique among the registered names also when letter case is ignored.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"

namespace kivo {

// Success, or the one refusal text for a name that breaks the rule.
Status check_repository_name(const std::string& name,
                             const std::vector<std::string>& registered_names);

}  // namespace kivo
