// One row per subcommand of the command line: its name, the intent it serves
// (which decides whether start-up takes the archive folder's lock), and the
// text before its failure line. Whether it prints a JSON document follows from
// its `json` field. A new subcommand adds its row here, its definition in the
// parser and its branch in run_command.
#pragma once

#include <array>
#include <string_view>
#include <type_traits>
#include <variant>

#include "app/intent.h"
#include "main/cli.h"

namespace kivo {

// Each prefix ends in a colon and a space because the failure text is appended straight after it.
// They are named constants rather than literals inside the rows, since the handlers in
// commands.cpp pass the same ones to `fail`, so the wording stays the same whichever way a failure
// is reported.
inline constexpr std::string_view k_run_prefix = "Backup failed: ";
inline constexpr std::string_view k_dry_run_prefix = "Dry run failed: ";
inline constexpr std::string_view k_register_prefix = "Registration failed: ";
inline constexpr std::string_view k_restore_prefix = "Restore failed: ";
inline constexpr std::string_view k_status_prefix = "Failed to show status: ";
inline constexpr std::string_view k_unregister_prefix = "Unregistration failed: ";
inline constexpr std::string_view k_sessions_prefix = "Failed to list sessions: ";
inline constexpr std::string_view k_verify_prefix = "Verify failed: ";
inline constexpr std::string_view k_explain_prefix = "Failed to explain: ";
inline constexpr std::string_view k_init_prefix = "Setup failed: ";
inline constexpr std::string_view k_schedule_prefix = "Scheduling failed: ";
inline constexpr std::string_view k_forget_prefix = "Forget failed: ";
inline constexpr std::string_view k_ls_prefix = "Failed to list files: ";
inline constexpr std::string_view k_diff_prefix = "Failed to compare sessions: ";
inline constexpr std::string_view k_find_prefix = "Failed to find files: ";
inline constexpr std::string_view k_copy_prefix = "Off-site copy failed: ";
inline constexpr std::string_view k_passwd_prefix = "Password change failed: ";

// A row: `name`, and `intent` and `prefix` as constants or, where an option
// changes them (a dry run, a repair), as functions of the command.
template <typename Command>
struct CommandRow;

// Both answers follow `dry_run`, so they change together: with it set, the row gives
// Intent::DryRun and "Dry run failed: ", otherwise Intent::Run and "Backup failed: ".
// `startup_lock` maps the two intents differently, which is why the intent can't be a constant
// here.
template <>
struct CommandRow<RunCommand> {
    static constexpr std::string_view name = "run";
    static Intent intent(const RunCommand& c) { return c.dry_run ? Intent::DryRun : Intent::Run; }
    static std::string_view prefix(const RunCommand& c) {
        return c.dry_run ? k_dry_run_prefix : k_run_prefix;
    }
};
template <>
struct CommandRow<RegisterCommand> {
    static constexpr std::string_view name = "register";
    static constexpr Intent intent = Intent::Register;
    static constexpr std::string_view prefix = k_register_prefix;
};
template <>
struct CommandRow<RestoreCommand> {
    static constexpr std::string_view name = "restore";
    static constexpr Intent intent = Intent::Restore;
    static constexpr std::string_view prefix = k_restore_prefix;
};
template <>
struct CommandRow<StatusCommand> {
    static constexpr std::string_view name = "status";
    static constexpr Intent intent = Intent::Status;
    static constexpr std::string_view prefix = k_status_prefix;
};
template <>
struct CommandRow<UnregisterCommand> {
    static constexpr std::string_view name = "unregister";
    static constexpr Intent intent = Intent::Unregister;
    static constexpr std::string_view prefix = k_unregister_prefix;
};
template <>
struct CommandRow<SessionsCommand> {
    static constexpr std::string_view name = "sessions";
    static constexpr Intent intent = Intent::Sessions;
    static constexpr std::string_view prefix = k_sessions_prefix;
};
template <>
struct CommandRow<VerifyCommand> {
    static constexpr std::string_view name = "verify";
    // A repair writes while a plain check does not, so the option has to reach the intent for
    // start-up to choose the lock. The prefix stays a constant: both forms fail with "Verify
    // failed: ".
    static Intent intent(const VerifyCommand& c) {
        return c.repair ? Intent::Repair : Intent::Verify;
    }
    static constexpr std::string_view prefix = k_verify_prefix;
};
template <>
struct CommandRow<ExplainCommand> {
    static constexpr std::string_view name = "explain";
    static constexpr Intent intent = Intent::Explain;
    static constexpr std::string_view prefix = k_explain_prefix;
};
template <>
struct CommandRow<InitCommand> {
    static constexpr std::string_view name = "init";
    // The intent's name differs from the subcommand's here: "init" is what the user types,
    // Intent::Setup is what start-up acts on.
    static constexpr Intent intent = Intent::Setup;
    static constexpr std::string_view prefix = k_init_prefix;
};
template <>
struct CommandRow<ScheduleCommand> {
    static constexpr std::string_view name = "schedule";
    static constexpr Intent intent = Intent::Schedule;
    static constexpr std::string_view prefix = k_schedule_prefix;
};
template <>
struct CommandRow<ForgetCommand> {
    static constexpr std::string_view name = "forget";
    // A dry run yields PlanForget, which `startup_lock` answers with ReadOnly. If it yielded
    // Forget, listing what would go would be treated like dropping it.
    static Intent intent(const ForgetCommand& c) {
        return c.dry_run ? Intent::PlanForget : Intent::Forget;
    }
    static constexpr std::string_view prefix = k_forget_prefix;
};
template <>
struct CommandRow<LsCommand> {
    static constexpr std::string_view name = "ls";
    static constexpr Intent intent = Intent::ListFiles;
    static constexpr std::string_view prefix = k_ls_prefix;
};
template <>
struct CommandRow<DiffCommand> {
    static constexpr std::string_view name = "diff";
    static constexpr Intent intent = Intent::Diff;
    static constexpr std::string_view prefix = k_diff_prefix;
};
template <>
struct CommandRow<FindCommand> {
    static constexpr std::string_view name = "find";
    static constexpr Intent intent = Intent::Find;
    static constexpr std::string_view prefix = k_find_prefix;
};

template <>
struct CommandRow<CopyCommand> {
    static constexpr std::string_view name = "copy";
    static constexpr Intent intent = Intent::Copy;
    static constexpr std::string_view prefix = k_copy_prefix;
};

template <>
struct CommandRow<PasswdCommand> {
    static constexpr std::string_view name = "passwd";
    static constexpr Intent intent = Intent::ChangePassword;
    static constexpr std::string_view prefix = k_passwd_prefix;
};

// The intent of a parsed command.
inline Intent command_intent(const CliCommand& command) {
    return std::visit(
        []<typename C>(const C& c) {
            // Tells the two forms of a row apart: `decltype` of a static function is a function
            // type callable with the command, that of a constant is a plain value type. The test
            // must be `if constexpr`, because the branch not taken would not compile, as a
            // constant can't be called and a function is not an Intent.
            if constexpr (std::is_invocable_v<decltype(CommandRow<C>::intent), const C&>) {
                return CommandRow<C>::intent(c);
            } else {
                return CommandRow<C>::intent;
            }
        },
        command);
}

// The text before a top-level failure of the command, e.g. "Backup failed: ".
inline std::string_view failure_prefix(const CliCommand& command) {
    return std::visit(
        []<typename C>(const C& c) -> std::string_view {
            // The same test as in `command_intent`, made on `prefix` by itself, so a row may mix
            // the forms: VerifyCommand has a function for its intent and a constant for its
            // prefix. The returned view points at a string literal and stays valid after the
            // command is gone.
            if constexpr (std::is_invocable_v<decltype(CommandRow<C>::prefix), const C&>) {
                return CommandRow<C>::prefix(c);
            } else {
                return CommandRow<C>::prefix;
            }
        },
        command);
}

// Whether the command prints one JSON document (--json).
inline bool prints_document(const CliCommand& command) {
    return std::visit(
        []<typename C>(const C& c) {
            // Asks at compile time whether the command type has a member called `json`.
            // StatusCommand has one, so its value is returned; InitCommand has none, so the answer
            // is false. Renaming that field in a command would still compile and silently turn
            // this answer to false.
            if constexpr (requires { c.json; }) {
                return c.json;
            } else {
                return false;
            }
        },
        command);
}

namespace command_table_detail {
// `std::type_identity` carries the variant's type without a variant being built, and matching it
// against the parameter recovers the list of command types. The array has one slot more than there
// are commands, for "help": 16 alternatives give 17 names.
template <typename... Commands>
constexpr std::array<std::string_view, sizeof...(Commands) + 1> names_and_help(
    std::type_identity<std::variant<Commands...>>) {
    // The expansion follows the order of the alternatives in CliCommand, so reordering that
    // variant reorders the names. A command added there without a row stops the build here,
    // because the general CommandRow is declared but has no definition.
    return {CommandRow<Commands>::name..., "help"};
}
}  // namespace command_table_detail

// Every subcommand's name in the order of the help, then "help".
inline constexpr auto k_subcommand_names =
    command_table_detail::names_and_help(std::type_identity<CliCommand>{});

}  // namespace kivo
