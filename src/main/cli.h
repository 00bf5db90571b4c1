// The command line of kivo: its definition, parsing into Cli, and the
// parser's own help, version and usage-error output.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/keep_rules.h"
#include "main/browse_commands.h"
#include "main/offsite_commands.h"

namespace kivo {

struct RunCommand {
    std::optional<std::string> repo;
    std::optional<std::string> password;
    std::optional<std::string> password_file;
    bool dry_run = false;      // list what a run would do, write nothing
    bool allow_empty = false;  // a one-way repository that lists no files may be emptied
    int by_folder = 0;         // above 0: the dry run gives totals per folder down to that depth
    bool scheduled = false;    // started by the timer: never prompts, logged as scheduled
    bool json = false;         // the dry run's plan as one JSON document
};

struct RegisterCommand {
    std::string name;
    std::string path;
    bool encrypt = false;
    bool snapshot = false;
    std::optional<std::string> password;
    bool keep_regenerable = false;
    std::optional<std::string> password_file;  // the password is its first line
    bool no_git_state = false;                 // sessions keep no git state
};

struct RestoreCommand {
    std::string repo;
    std::string dest;
    std::optional<int64_t> archive_id;
    std::optional<std::string> password;
    std::optional<std::string> password_file;
    std::vector<std::string> include;  // only these paths (.kivo.ignore patterns)
    std::vector<std::string> exclude;  // then less these
    bool keep_setid = false;           // the set-user-ID and set-group-ID bits are restored too
    bool git = false;                  // the git state first, then the files
    std::optional<std::string> from;   // an off-site copy instead of the archive folder
};

struct StatusCommand {
    bool json = false;  // one JSON document instead of the report
};

struct UnregisterCommand {
    std::string repo;
    bool yes = false;  // no question first, also on a terminal
};

// Lists the sessions the catalog keeps, newest first.
struct SessionsCommand {
    std::optional<std::string> repo;  // none: every repository
    bool json = false;                // one JSON document instead of the listing
    std::optional<std::string> from;  // what an off-site copy holds instead
};

// Checks the archived copies of a session against its records.
struct VerifyCommand {
    std::optional<std::string> repo;  // none: every repository (or the session's own)
    std::optional<int64_t> archive_id;
    std::optional<std::string> password;
    std::optional<std::string> password_file;
    bool repair = false;  // the copies that fail go in doubt: the next run copies them again
    bool json = false;    // one JSON document instead of the report
    bool all = false;     // every kept session, each distinct copy read once
    std::optional<std::string> from;  // every copy of an off-site copy instead
};

// Says, for each path, whether a run archives it and why not.
struct ExplainCommand {
    std::string repo;
    std::vector<std::string> paths;
};

// Drops the sessions of a snapshot repository that no keep rule keeps.
struct ForgetCommand {
    std::string repo;
    KeepRules keep;        // at least one rule above 0
    bool dry_run = false;  // list what would be dropped, write nothing
    bool json = false;
};

// Writes the configuration with the given archive folder, without a prompt.
struct InitCommand {
    std::string archive;
};

// Sets up (every), removes (off) or, with neither, shows the per-user timer
// that runs `kivo run --scheduled`.
struct ScheduleCommand {
    std::optional<std::string> every;  // "hourly", "daily" or "weekly"
    bool off = false;
};

// Seals every copy of an encrypted repository again with a new password.
struct PasswdCommand {
    std::string repo;
    std::optional<std::string> password;       // the present one
    std::optional<std::string> password_file;  // the present one's file
    std::optional<std::string> new_password_file;
};

using CliCommand =
    std::variant<RunCommand, RegisterCommand, RestoreCommand, StatusCommand, UnregisterCommand,
                 SessionsCommand, VerifyCommand, ExplainCommand, InitCommand, ScheduleCommand,
                 ForgetCommand, LsCommand, DiffCommand, FindCommand, CopyCommand,
                 PasswdCommand>;

struct Cli {
    std::optional<CliCommand> command;  // none: no subcommand, the menu
};

// Either the parsed command line, or the exit status after the parser printed
// help or version (0) or a usage error (2).
using ParseOutcome = std::variant<Cli, int>;

// `arguments` as in argv: the program's name first. Help and version go to
// standard output, usage errors to standard error.
ParseOutcome parse_command_line(const std::vector<std::string>& arguments);

// The same, printing to the given streams.
ParseOutcome parse_command_line(const std::vector<std::string>& arguments, std::ostream& out,
                                std::ostream& err);

}  // namespace kivo
