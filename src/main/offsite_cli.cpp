/*
 * Defines the `copy` subcommand with CLI11 and, after parsing, turns the bound strings into a
 * CopyCommand. The options write into the OffsiteValues passed to define_copy_command, so the same
 * object must stay alive through parsing and then be handed to read_copy_command.
 */
#include "main/offsite_cli.h"

namespace kivo {

namespace {

// The count tells an option left out from one given an empty value, which the bound string alone
// cannot. CLI11 throws for a name that was never added to `sub`.
std::optional<std::string> given(const CLI::App& sub, const char* option,
                                 const std::string& value) {
    if (sub.count(option) == 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

CLI::App* define_copy_command(CLI::App& app, OffsiteValues& v,
                              void (*add_password_file)(CLI::App&, std::string&)) {
    CLI::App* copy = app.add_subcommand(
        "copy", "Copy the archive to off-site storage through rclone (a remote or a local path)");
    copy->add_option("-t,--to", v.copy_to,
                     "rclone remote name:path, or an absolute path (omitting uses offsite in "
                     "kivo.toml)")
        ->type_name("REMOTE");
    copy->add_option("-r,--repo", v.copy_repo,
                     "Name of the repository to copy (omitting copies all)")
        ->type_name("REPO");
    copy->add_option("-p,--password", v.copy_password,
                     "Encryption password (if not stored in keyring)")
        ->type_name("PASSWORD");
    // The option added here must be called --password-file, the name read_copy_command asks for.
    add_password_file(*copy, v.copy_password_file);
    return copy;
}

void add_from_option(CLI::App& sub, std::string& value, const char* help) {
    sub.add_option("--from", value, help)->type_name("REMOTE");
}

std::optional<CopyCommand> read_copy_command(const CLI::App& sub, const CLI::App* copy,
                                             const OffsiteValues& v) {
    // Subcommands are compared by address, so `copy` has to be the pointer define_copy_command
    // returned.
    if (&sub != copy) {
        return std::nullopt;
    }
    return CopyCommand{given(sub, "--to", v.copy_to), given(sub, "--repo", v.copy_repo),
                       given(sub, "--password", v.copy_password),
                       given(sub, "--password-file", v.copy_password_file)};
}

}  // namespace kivo
