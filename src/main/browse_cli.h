// The definition of ls, diff and find on the command line, and their reading
// into commands; cli.cpp calls both.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/browse_commands.h"

namespace kivo {

// Where the parser stores what it read for the three subcommands.
struct BrowseValues {
    std::string ls_repo, ls_archive_id;
    std::vector<std::string> ls_patterns;
    bool ls_json = false;
    std::string diff_repo;
    std::string diff_from, diff_to;
    bool diff_json = false;
    std::string find_repo;
    std::vector<std::string> find_patterns;
    bool find_json = false;
};

struct BrowseDefinition {
    CLI::App* ls = nullptr;
    CLI::App* diff = nullptr;
    CLI::App* find = nullptr;
};

// Adds the subcommands to `app`; session ids are checked with `id_check`.
BrowseDefinition define_browse_commands(CLI::App& app, BrowseValues& v,
                                        const CLI::Validator& id_check);

using DecimalReader = std::optional<int64_t> (*)(const std::string&);

// The command `sub` stands for, when it is one of the three; ids read with
// `read_id` (the form `id_check` let through).
std::optional<LsCommand> read_ls_command(const CLI::App& sub, const BrowseDefinition& d,
                                         const BrowseValues& v, DecimalReader read_id);
std::optional<DiffCommand> read_diff_command(const CLI::App& sub, const BrowseDefinition& d,
                                             const BrowseValues& v, DecimalReader read_id);
std::optional<FindCommand> read_find_command(const CLI::App& sub, const BrowseDefinition& d,
                                             const BrowseValues& v);

}  // namespace kivo
