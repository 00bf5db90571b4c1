// What the end-to-end tests share around the kivo binary: the configuration
// they write for it, a session bus that never answers, and reading back what
// it printed and wrote.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kivo::test {

// The head of a kivo.toml: the archive folder, no global exclusions.
std::string config_head(const std::filesystem::path& archive);

// One [[repositories]] table, with the blank line before it.
std::string repository_table(const std::string& name, const std::filesystem::path& path,
                             bool encrypt, bool one_way_sync);

// A session bus address below `folder` where nothing answers: the password
// store is out of reach, so no stored password is found or kept.
std::string unreachable_bus(const std::filesystem::path& folder);

// The text's lines, without the break after the last.
std::vector<std::string> lines_of(const std::string& text);

// Every entry below `folder` with its bytes (a folder as "<folder>"), but
// those whose relative path `left_out` names; empty when nothing is there.
std::map<std::string, std::string> tree_bytes(const std::filesystem::path& folder,
                                              const std::set<std::string>& left_out = {});

}  // namespace kivo::test
