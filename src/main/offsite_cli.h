// The definition of `copy` on the command line and its reading into a
// command, and the `--from` option that sessions, restore and verify share;
// cli.cpp calls them.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

#include "main/offsite_commands.h"

namespace kivo {

struct OffsiteValues {
    std::string copy_to, copy_repo, copy_password, copy_password_file;
};

// Adds `copy` to `app`; its password-file option added by `add_password_file`.
CLI::App* define_copy_command(CLI::App& app, OffsiteValues& v,
                              void (*add_password_file)(CLI::App&, std::string&));

// Adds --from REMOTE to `sub`, the remote it reads instead of the archive folder.
void add_from_option(CLI::App& sub, std::string& value, const char* help);

std::optional<CopyCommand> read_copy_command(const CLI::App& sub, const CLI::App* copy,
                                             const OffsiteValues& v);

}  // namespace kivo
