// Real git working trees for tests, built in temporary folders.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kivo::test {

// Runs git with the arguments in `folder` (author, committer and default
// branch fixed); fails the test when git fails. Returns standard output.
std::string git(const std::filesystem::path& folder, const std::vector<std::string>& args);

// git init in `folder` (created when missing).
void git_init(const std::filesystem::path& folder);

// Adds the given paths (relative to `folder`) and commits them.
void git_commit(const std::filesystem::path& folder, const std::vector<std::string>& paths,
                const std::string& message = "commit");

}  // namespace kivo::test
