// The environment for a child process: this process's, with some variables
// set and others (a none value) removed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kivo::test {

using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// "NAME=value" entries, ready for exec.
std::vector<std::string> environment_with(const EnvironmentChanges& changes);

}  // namespace kivo::test
