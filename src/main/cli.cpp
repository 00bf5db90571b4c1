/*
 * Turns the program's arguments into one typed command, or into an exit status when nothing is
 * left to run. parse_command_line creates a Values, has define() bind the CLI11 options to its
 * fields, screens the arguments, parses them, and lets read_command build the command from the
 * chosen subcommand. The subcommand is recognised by its address, so Definition keeps a pointer to
 * each one. Help and version requests end with status 0 and usage errors with 2. Number options
 * that need strict decimal reading are stored as text, checked by a validator during parsing and
 * converted afterwards.
 */
#include "main/cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kivo_version.h"
#include "main/browse_cli.h"
#include "main/offsite_cli.h"
#include "main/command_table.h"
#include "platform/result.h"
#include "platform/text.h"

namespace kivo {

namespace {

// Used as the name in help, usage and version output, whatever the executable file is called.
constexpr const char* k_name = "kivo";
constexpr const char* k_about = "Norrowick (Kivo) Utility - Backup local-only files securely";
// Subcommands inherit this as the app's footer. One that sets a footer of its own replaces it, so
// those append this text themselves.
constexpr const char* k_exit_statuses =
    "Exit status: 0 success, 1 failure, 2 usage error, 3 some repositories or files failed";
constexpr const char* k_password_order =
    "Password of an encrypted repository, the first found: --password, the first line of "
    "--password-file (else of the repository's password_file in kivo.toml), the environment "
    "variable KIVO_PASSWORD, the OS keyring, then a hidden "
    "prompt when run on a terminal.";

// --password-file on a subcommand that reads passwords, with the footer that
// explains where passwords come from.
void add_password_file_option(CLI::App& sub, std::string& value) {
    sub.add_option("--password-file", value, "Read the password from the first line of FILE")
        ->type_name("FILE");
    // This sets the subcommand's footer too. A caller that wants another text has to call footer()
    // after this function, as define_passwd does.
    sub.footer(std::string(k_password_order) + "\n" + k_exit_statuses);
}

// --json: the command's result as one JSON document on standard output.
CLI::Option* add_json_flag(CLI::App& sub, bool& value, const char* help) {
    // The option is returned so that the caller can chain needs() or excludes() to it.
    return sub.add_flag("--json", value, help)->disable_flag_override();
}

// A signed 64-bit decimal integer with an optional sign, nothing else: the
// parser's own integer reading would also take "0x10" or "010" (octal).
std::optional<int64_t> decimal_int64(const std::string& text) {
    // Index of the first character that must be a digit. Empty text and a lone sign both leave no
    // digits and are refused by the next test.
    size_t digits = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (digits == text.size()) {
        return std::nullopt;
    }
    // Checking each character also refuses a second sign: in "+-5" the plus is skipped below, and
    // from_chars would then accept "-5".
    for (size_t i = digits; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
    }
    // from_chars understands a leading minus but not a plus, so the plus is stepped over. Reading
    // text[0] is fine because empty text has already returned.
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const char* last = text.data() + text.size();
    int64_t value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    // With the form already checked, what remains to fail is the range: 9223372036854775807 is
    // read, 9223372036854775808 is not. "010" gives 10.
    if (ec != std::errc() || end != last) {
        return std::nullopt;
    }
    return value;
}

// The number of single-character edits that turn `a` into `b`.
size_t edit_distance(std::string_view a, std::string_view b) {
    // One row of the Levenshtein table, reused for each character of a. Before round i, row[j] is
    // the cost of turning the first i - 1 characters of a into the first j of b; the starting row
    // is j insertions.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        // The value up and to the left of the current cell. It has to be saved because row[0] is
        // overwritten on the next line.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Kept before the cell is overwritten, because it is the diagonal of the next column.
            size_t above = row[j];
            // The three choices are dropping a character of a, inserting one of b, and keeping or
            // replacing one. "rum" to "run" costs 1; "rnu" to "run" costs 2, as a swap is not a
            // single edit here.
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The refusal of a first argument that is no subcommand: the list, and the
// nearest subcommand when it is a plausible typo: the start of exactly one
// subcommand, else the one at most two edits away.
std::string unknown_subcommand_text(const std::string& word) {
    std::string text = "Unknown subcommand '" + word + "'. Subcommands:";
    std::optional<std::string_view> nearest;
    // Starts one above the limit: the strict comparison below accepts distances 0 to 2, and on a
    // tie the name listed first stays.
    size_t best = 3;
    size_t prefixed = 0;
    std::string_view prefix_match;
    for (std::string_view name : k_subcommand_names) {
        text += std::string(name == k_subcommand_names[0] ? " " : ", ") + std::string(name);
        if (size_t distance = edit_distance(word, name); distance < best) {
            best = distance;
            nearest = name;
        }
        // A short beginning can be too far away by edits: "ver" is three from "verify", yet it is
        // a prefix of it.
        if (name.starts_with(word)) {
            ++prefixed;
            prefix_match = name;
        }
    }
    text += ".";
    // A unique prefix wins over the nearest name by edits. When several names start with the word,
    // the prefix says nothing and the edit distance decides.
    if (prefixed == 1) {
        nearest = prefix_match;
    }
    if (nearest) {
        text += " Did you mean '" + std::string(*nearest) + "'?";
    }
    return text;
}

// Whole words are compared with their case, so "Run" does not count as "run".
bool is_subcommand(std::string_view word) {
    return std::find(std::begin(k_subcommand_names), std::end(k_subcommand_names), word) !=
           std::end(k_subcommand_names);
}

// Where the parser stores what it read; options bind to these fields.
struct Values {
    // Empty text here can mean that an option was not given, so read_command asks the parser's
    // count() instead of testing these strings.
    std::string run_repo, run_password, run_password_file;
    // Stays 0 when --by-folder is not given; a given depth is between 1 and 64.
    int run_by_folder = 0;
    bool run_dry_run = false, run_allow_empty = false, run_scheduled = false, run_json = false;
    std::string register_name, register_path, register_password, register_password_file;
    bool register_encrypt = false, register_snapshot = false, register_keep_regenerable = false,
         register_no_git_state = false, restore_git = false;
    // The archive id is kept as text so that decimal_int64 decides what a number is, not the
    // parser's own conversion.
    std::string restore_repo, restore_dest, restore_archive_id, restore_password,
        restore_password_file;
    std::vector<std::string> restore_include, restore_exclude;
    bool restore_keep_setid = false;
    std::string unregister_repo;
    bool status_json = false, unregister_yes = false;
    std::string sessions_repo;
    bool sessions_json = false;
    std::string verify_repo, verify_archive_id, verify_password, verify_password_file;
    bool verify_repair = false, verify_json = false, verify_all = false;
    std::string explain_repo;
    std::vector<std::string> explain_paths;
    std::string init_archive;
    std::string schedule_every;
    bool schedule_off = false;
    std::string help_topic;
    std::string forget_repo;
    // Indexed by the numeric value of a KeepRule, both when the options are bound and when they
    // are read.
    std::array<std::string, 6> forget_keep;
    bool forget_dry_run = false, forget_json = false;
    BrowseValues browse;
    OffsiteValues offsite;
    std::string restore_from, sessions_from, verify_from;
    std::string passwd_repo, passwd_password, passwd_password_file, passwd_new_password_file;
};

// The app owns its subcommands and the raw pointers refer into it, so they are valid only while
// app lives. Returning a Definition by value is fine, since the app sits on the heap and does not
// move with it.
struct Definition {
    std::unique_ptr<CLI::App> app;
    CLI::App* run = nullptr;
    CLI::App* register_ = nullptr;
    CLI::App* restore = nullptr;
    CLI::App* status = nullptr;
    CLI::App* unregister = nullptr;
    CLI::App* sessions = nullptr;
    CLI::App* verify = nullptr;
    CLI::App* explain = nullptr;
    CLI::App* init = nullptr;
    CLI::App* schedule = nullptr;
    CLI::App* help = nullptr;
    CLI::App* forget = nullptr;
    BrowseDefinition browse;
    CLI::App* copy = nullptr;
    CLI::App* passwd = nullptr;
};

// `passwd`: the repository, its present password's sources and the new one's file.
void define_passwd(Definition& d, Values& v) {
    d.passwd = d.app->add_subcommand(
        "passwd", "Change the password of an encrypted repository: every copy sealed again");
    d.passwd->add_option("-r,--repo", v.passwd_repo, "Name of the repository")
        ->type_name("REPO")
        ->required();
    d.passwd->add_option("-p,--password", v.passwd_password, "The present password")
        ->type_name("PASSWORD");
    add_password_file_option(*d.passwd, v.passwd_password_file);
    d.passwd
        ->add_option("--new-password-file", v.passwd_new_password_file,
                     "Read the new password from the first line of FILE (else it is typed twice)")
        ->type_name("FILE");
    // Has to follow add_password_file_option, whose footer it replaces: that one explains where a
    // password is looked up, but not the change to a new one.
    d.passwd->footer(
        "The present password comes from --password, --password-file, password_file in "
        "kivo.toml, KIVO_PASSWORD, the OS keyring or a prompt; where the keyring held it, it "
        "holds the new one afterwards. A change that stops half-way leaves every copy "
        "readable with either password; the next 'kivo passwd' finishes it.\n" +
        std::string(k_exit_statuses));
}

// `forget`: the repository, one option per keep rule, --dry-run and --json.
void define_forget(Definition& d, Values& v) {
    d.forget = d.app->add_subcommand(
        "forget", "Drop the sessions of a snapshot repository that no keep rule keeps");
    d.forget->add_option("-r,--repo", v.forget_repo, "Name of the repository")
        ->type_name("REPO")
        ->required();
    // A CLI11 validator accepts by returning empty text and refuses by returning the message. The
    // empty description adds nothing to the option's help line.
    CLI::Validator positive(
        [](std::string& value) -> std::string {
            // Zero and negative numbers fail the range test, while "ten", "0x10" or a number too
            // large for 64 bits gives no value at all.
            std::optional<int64_t> count = decimal_int64(value);
            if (count && *count >= 1) {
                return {};
            }
            return "invalid value '" + value + "': expected a whole number of 1 or more";
        },
        "", "N");
    // The order must follow the numeric values of KeepRule, because the loop below picks the help
    // text by index. A new rule needs an entry here and a slot in Values::forget_keep.
    constexpr const char* k_help[] = {
        "Keep the N newest sessions",
        "Keep the newest session of each of the N newest hours that have sessions",
        "Keep the newest session of each of the N newest days that have sessions",
        "Keep the newest session of each of the N newest weeks (ISO weeks) that have sessions",
        "Keep the newest session of each of the N newest months that have sessions",
        "Keep the newest session of each of the N newest years that have sessions"};
    for (KeepRule rule : k_keep_rules) {
        const size_t index = static_cast<size_t>(rule);
        // read_command builds the option name from keep_rule_name in the same way, so a renamed
        // rule changes in both places together.
        d.forget
            ->add_option("--keep-" + std::string(keep_rule_name(rule)), v.forget_keep[index],
                         k_help[index])
            ->type_name("N")
            ->check(positive);
    }
    d.forget
        ->add_flag("-n,--dry-run", v.forget_dry_run,
                   "List what would be kept and dropped, without writing anything")
        ->disable_flag_override();
    d.forget->add_flag("--json", v.forget_json, "Print one JSON document instead of text")
        ->disable_flag_override();
    d.forget->footer(
        "A session any rule keeps is kept, and the newest session always is; times are local. "
        "Then the set-aside copies that no kept session names are deleted.\n"
        "Example: kivo forget --repo notes --keep-last 10 --keep-daily 7 --dry-run\n" +
        std::string(k_exit_statuses));
}

// Builds the whole command line. The options keep references to the fields of v, so v must outlive
// the returned Definition's use for parsing and must not be moved or copied away in between.
Definition define(Values& v) {
    Definition d;
    d.app = std::make_unique<CLI::App>(k_about, k_name);
    CLI::App& app = *d.app;
    // The parser reports --version by throwing, as it does for --help; parse_command_line catches
    // that and returns 0.
    app.set_version_flag("-V,--version", std::string(k_name) + " " + KIVO_VERSION);
    // At most one subcommand: "kivo run status" is a usage error, not two commands.
    app.require_subcommand(0, 1);

    // Set before the subcommands, which take it over. A scheduler sees a partly
    // failed run only through its status.
    app.footer(k_exit_statuses);

    d.run = app.add_subcommand("run", "Run archiving/backup for registered repositories");
    d.run
        ->add_option("-r,--repo", v.run_repo,
                     "Name of the specific repository to archive (omitting runs all)")
        ->type_name("REPO");
    d.run
        ->add_option("-p,--password", v.run_password,
                     "Encryption password for backup (if not stored in keyring)")
        ->type_name("PASSWORD");
    add_password_file_option(*d.run, v.run_password_file);
    // Kept in a variable because --json further down depends on it.
    CLI::Option* dry_run =
        d.run
            ->add_flag("-n,--dry-run", v.run_dry_run,
                       "List what the run would archive and delete, without writing anything")
            ->disable_flag_override();
    d.run
        ->add_flag("--allow-empty", v.run_allow_empty,
                   "Empty the archive of a one-way repository whose folder lists no files")
        ->disable_flag_override();
    d.run
        ->add_flag("--scheduled", v.run_scheduled,
                   "Run as the schedule does: never ask for a password, and log the result as "
                   "the last scheduled run in ~/.kivo/kivo.log")
        ->disable_flag_override();
    // The value is optional: a bare --by-folder takes the default string, 1, and --by-folder 3
    // gives 3. The default string does not touch the field when the option is absent, so 0 still
    // means "not given". Range refuses 0 and 65.
    CLI::Option* by_folder =
        d.run
            ->add_option("--by-folder", v.run_by_folder,
                         "With --dry-run: totals per folder down to DEPTH (1 without it) "
                         "instead of one line per file")
            ->expected(0, 1)
            ->default_str("1")
            ->type_name("[DEPTH]")
            ->check(CLI::Range(1, 64));
    // The plan document exists only for a dry run, and totals per folder have no JSON form, so
    // --json without --dry-run or together with --by-folder is a usage error.
    add_json_flag(*d.run, v.run_json, "With --dry-run: print the plan as one JSON document")
        ->needs(dry_run)
        ->excludes(by_folder);

    d.register_ =
        app.add_subcommand("register", "Register a new folder or repository for archiving");
    // Here -n is the name, while in run and forget it is --dry-run.
    d.register_
        ->add_option("-n,--name", v.register_name, "Unique identification name for the repository")
        ->type_name("NAME")
        ->required();
    d.register_->add_option("-p,--path", v.register_path, "Absolute path of the folder to archive")
        ->type_name("PATH")
        ->required();
    d.register_
        ->add_flag("-e,--encrypt", v.register_encrypt,
                   "Enable AES-256 encryption for the archived files (on a terminal without "
                   "--password or --password-file, the password is asked twice and kept in the "
                   "OS keyring)")
        ->disable_flag_override();
    d.register_
        ->add_flag(
            "-s,--snapshot", v.register_snapshot,
            "Store backups in snapshot history mode (keeps deleted files) instead of default "
            "one-way sync")
        ->disable_flag_override();
    d.register_
        ->add_flag("--keep-regenerable", v.register_keep_regenerable,
                   "Also archive folders and files a tool can make again (virtual "
                   "environments, caches, build folders, compiled files)")
        ->disable_flag_override();
    d.register_
        ->add_flag("--no-git-state", v.register_no_git_state,
                   "Keep no git state (HEAD, uncommitted edits, unpushed commits, stashes) "
                   "with the sessions of a git working tree")
        ->disable_flag_override();
    d.register_
        ->add_option("--password", v.register_password,
                     "Encryption password (if encrypt is true; will be stored in OS keyring if "
                     "provided)")
        ->type_name("PASSWORD");
    // Declared directly rather than through add_password_file_option, whose footer describes how
    // an existing password is found. Here the password is being set.
    d.register_
        ->add_option("--password-file", v.register_password_file,
                     "Read the encryption password from the first line of FILE (stored in OS "
                     "keyring as --password is)")
        ->type_name("FILE");

    d.restore = app.add_subcommand("restore",
                                   "Restore archived files of a repository to a target location");
    d.restore->add_option("-r,--repo", v.restore_repo, "Name of the repository to restore")
        ->type_name("REPO")
        ->required();
    d.restore->add_option("-d,--dest", v.restore_dest, "Destination path to restore the files")
        ->type_name("DEST")
        ->required();
    // Shared by restore, verify and, through define_browse_commands, ls and diff. It uses the same
    // decimal_int64 that later converts the text, so an id that passes here converts there.
    CLI::Validator int64_check(
        [](std::string& value) -> std::string {
            if (decimal_int64(value)) {
                return {};
            }
            return "invalid value '" + value + "': expected a signed 64-bit decimal integer";
        },
        "", "INT64");
    d.restore
        ->add_option("-a,--archive-id", v.restore_archive_id,
                     "Specific archive session ID (omitting restores the latest session)")
        ->type_name("ARCHIVE_ID")
        ->check(int64_check);
    d.restore
        ->add_option("-p,--password", v.restore_password,
                     "Decryption password (if the archive is encrypted)")
        ->type_name("PASSWORD");
    add_password_file_option(*d.restore, v.restore_password_file);
    // A vector option would otherwise also take the words after its value. With extra arguments
    // off, each --include takes one pattern, and several patterns need the option repeated.
    d.restore
        ->add_option("--include", v.restore_include,
                     "Restore only the paths this .kivo.ignore pattern matches (repeatable)")
        ->type_name("PATTERN")
        ->allow_extra_args(false);
    d.restore
        ->add_option("--exclude", v.restore_exclude,
                     "Leave out the paths this .kivo.ignore pattern matches, after the "
                     "includes (repeatable)")
        ->type_name("PATTERN")
        ->allow_extra_args(false);
    d.restore
        ->add_flag("--keep-setid", v.restore_keep_setid,
                   "Restore the set-user-ID and set-group-ID bits a file had (without it they "
                   "are cleared)")
        ->disable_flag_override();
    d.restore
        ->add_flag("--git", v.restore_git,
                   "Bring the working tree back first: clone, HEAD, branches, tags, staged and "
                   "unstaged edits and stashes, as the session kept them")
        ->disable_flag_override();
    add_from_option(*d.restore, v.restore_from,
                    "Restore from this off-site copy (rclone remote name:path or absolute path)");

    d.status = app.add_subcommand("status",
                                  "Display status of registered repositories and latest backups");
    d.status->add_flag("--json", v.status_json, "Print the status as one JSON document")
        ->disable_flag_override();

    d.unregister = app.add_subcommand(
        "unregister", "Unregister a repository, delete its DB records and backup files");
    d.unregister->add_option("-r,--repo", v.unregister_repo, "Name of the repository to unregister")
        ->type_name("REPO")
        ->required();
    d.unregister
        ->add_flag("-y,--yes", v.unregister_yes,
                   "Delete without asking first (on a terminal it asks otherwise)")
        ->disable_flag_override();

    d.sessions = app.add_subcommand(
        "sessions", "List the archive sessions kept for a repository, newest first");
    d.sessions
        ->add_option("-r,--repo", v.sessions_repo,
                     "Name of the repository (omitting lists every repository)")
        ->type_name("REPO");
    add_json_flag(*d.sessions, v.sessions_json, "Print the sessions as one JSON document");
    add_from_option(*d.sessions, v.sessions_from,
                    "List what this off-site copy holds (rclone remote name:path or absolute path)");

    d.verify = app.add_subcommand(
        "verify", "Check that the archived copies of a session hold the recorded bytes");
    d.verify
        ->add_option("-r,--repo", v.verify_repo,
                     "Name of the repository to verify (omitting verifies all)")
        ->type_name("REPO");
    d.verify
        ->add_option("-a,--archive-id", v.verify_archive_id,
                     "Specific archive session ID (omitting verifies the latest session)")
        ->type_name("ARCHIVE_ID")
        ->check(int64_check);
    // Checked after parsing (read_command): the parser's mark would split the
    // help line of --archive-id.
    d.verify
        ->add_flag("--all", v.verify_all,
                   "Verify every kept session, reading each distinct copy once")
        ->disable_flag_override();
    d.verify
        ->add_option("-p,--password", v.verify_password,
                     "Decryption password (if not stored in keyring); without one, encrypted "
                     "copies are checked for presence and size only")
        ->type_name("PASSWORD");
    add_password_file_option(*d.verify, v.verify_password_file);
    // Kept so that --json below can exclude it.
    CLI::Option* repair =
        d.verify
            ->add_flag("--repair", v.verify_repair,
                       "Have the next run copy every damaged or missing copy again from the source")
            ->disable_flag_override();
    // A repair reports in words what it marked; the document is for a plain check.
    add_json_flag(*d.verify, v.verify_json, "Print the results as one JSON document")
        ->excludes(repair);
    add_from_option(*d.verify, v.verify_from,
                    "Check every copy of this off-site copy (rclone remote name:path or absolute "
                    "path)");

    d.explain = app.add_subcommand("explain",
                                   "Say for each path whether a run archives it, and if not, why");
    d.explain->add_option("-r,--repo", v.explain_repo, "Name of the repository")
        ->type_name("REPO")
        ->required();
    // A positional vector: one or more paths, and none is a usage error.
    d.explain
        ->add_option("paths", v.explain_paths,
                     "Paths in the repository (relative to its folder, or absolute)")
        ->type_name("PATH")
        ->required();

    d.init = app.add_subcommand(
        "init", "Write the configuration with the given archive folder, without a prompt");
    d.init
        ->add_option("--archive", v.init_archive,
                     "Absolute path of the central archive folder (created when missing)")
        ->type_name("DIR")
        ->required();

    d.schedule = app.add_subcommand(
        "schedule", "Run 'kivo run' by itself hourly, daily or weekly, or show or stop that");
    d.schedule
        ->add_option("--every", v.schedule_every,
                     "How often the backup runs: hourly, daily or weekly")
        ->type_name("INTERVAL")
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                if (value == "hourly" || value == "daily" || value == "weekly") {
                    return {};
                }
                return "invalid value '" + value + "': expected hourly, daily or weekly";
            },
            "", "INTERVAL"));
    // With neither option the command shows the schedule. That --every and --off exclude each
    // other is checked in read_command.
    d.schedule->add_flag("--off", v.schedule_off, "Remove the schedule; no backup runs by itself")
        ->disable_flag_override();
    d.schedule->footer(
        "Without an option: show what is scheduled and when it runs next. A scheduled run "
        "takes passwords from password_file in kivo.toml, KIVO_PASSWORD or the OS keyring, "
        "never a prompt, and writes its result to ~/.kivo/kivo.log, which 'kivo status' "
        "shows.\n" +
        std::string(k_exit_statuses));
    define_forget(d, v);

    // The id validator goes along so that ls and diff accept the same ids as restore and verify.
    d.browse = define_browse_commands(app, v.browse, int64_check);
    // The function itself is passed, which lets copy have the same --password-file option and
    // footer as the subcommands here.
    d.copy = define_copy_command(app, v.offsite, add_password_file_option);
    define_passwd(d, v);

    d.help = app.add_subcommand("help", "Print this message or the help of the given subcommand");
    // Limiting the topic to the known names lets parse_command_line look the subcommand up without
    // a check of its own. Each name in the table therefore needs a subcommand defined in this
    // function, or that lookup throws.
    d.help->add_option("subcommand", v.help_topic, "The subcommand whose help to print")
        ->type_name("SUBCOMMAND")
        ->check(CLI::IsMember(
            std::vector<std::string>(k_subcommand_names.begin(), k_subcommand_names.end())));
    return d;
}

// A usage error found after parsing, printed in the parser's form.
int usage_error(const CLI::App& app, const std::string& text, std::ostream& err) {
    // app.exit prints the message to err and returns the error's own code; whatever nonzero code
    // that is becomes 2, the documented usage status.
    return app.exit(CLI::ParseError(text, CLI::ExitCodes::BaseClass), std::cout, err) == 0 ? 0 : 2;
}

std::optional<std::string> optional_value(const CLI::App& sub, const char* option,
                                          const std::string& value) {
    // The count decides, not the text, so an option that was left out becomes none instead of
    // empty text.
    if (sub.count(option) == 0) {
        return std::nullopt;
    }
    return value;
}

// The parsed values as a CliCommand. The parser already enforces required
// options; the checks here only guard the definition and this reading
// against drifting apart.
Result<CliCommand> read_command(const CLI::App& sub, const Definition& d, const Values& v) {
    // Answers with an error naming the argument when the option did not occur, and with success
    // otherwise.
    auto required = [&sub](const char* option, const char* id) -> Status {
        if (sub.count(option) == 0) {
            return error(std::string("the following required argument was not provided: ") + id);
        }
        return {};
    };
    if (&sub == d.run) {
        // The fields are filled by position. Several neighbours are bools, so reordering
        // RunCommand without this list would still compile and swap their meanings.
        return CliCommand{RunCommand{optional_value(sub, "--repo", v.run_repo),
                                     optional_value(sub, "--password", v.run_password),
                                     optional_value(sub, "--password-file", v.run_password_file),
                                     v.run_dry_run, v.run_allow_empty, v.run_by_folder,
                                     v.run_scheduled, v.run_json}};
    }
    if (&sub == d.register_) {
        // Both checks are made before the loop starts; the first one that failed is the error
        // reported, so a missing name comes before a missing path.
        for (Status ok : {required("--name", "name"), required("--path", "path")}) {
            KIVO_TRY(ok);
        }
        // Checked here: the parser's own check would clutter the help of both.
        if (sub.count("--password") > 0 && sub.count("--password-file") > 0) {
            return error("--password and --password-file exclude each other: give one of them");
        }
        return CliCommand{RegisterCommand{
            v.register_name, v.register_path, v.register_encrypt, v.register_snapshot,
            optional_value(sub, "--password", v.register_password), v.register_keep_regenerable,
            optional_value(sub, "--password-file", v.register_password_file),
            v.register_no_git_state}};
    }
    if (&sub == d.restore) {
        for (Status ok : {required("--repo", "repo"), required("--dest", "dest")}) {
            KIVO_TRY(ok);
        }
        // The session starts as none, meaning the latest, and is filled in below if an id was
        // given.
        RestoreCommand command{v.restore_repo,
                               v.restore_dest,
                               std::nullopt,
                               optional_value(sub, "--password", v.restore_password),
                               optional_value(sub, "--password-file", v.restore_password_file),
                               v.restore_include,
                               v.restore_exclude,
                               v.restore_keep_setid,
                               v.restore_git,
                               optional_value(sub, "--from", v.restore_from)};
        if (sub.count("--archive-id") > 0) {
            // The parser's check has already accepted this text with the same function, so a value
            // comes back.
            command.archive_id = decimal_int64(v.restore_archive_id);
        }
        return CliCommand{command};
    }
    if (&sub == d.status) {
        return CliCommand{StatusCommand{v.status_json}};
    }
    if (&sub == d.unregister) {
        KIVO_TRY(required("--repo", "repo"));
        return CliCommand{UnregisterCommand{v.unregister_repo, v.unregister_yes}};
    }
    if (&sub == d.sessions) {
        return CliCommand{
            SessionsCommand{optional_value(sub, "--repo", v.sessions_repo), v.sessions_json,
                            optional_value(sub, "--from", v.sessions_from)}};
    }
    if (&sub == d.verify) {
        VerifyCommand command{optional_value(sub, "--repo", v.verify_repo),
                              std::nullopt,
                              optional_value(sub, "--password", v.verify_password),
                              optional_value(sub, "--password-file", v.verify_password_file),
                              v.verify_repair,
                              v.verify_json,
                              v.verify_all,
                              optional_value(sub, "--from", v.verify_from)};
        if (sub.count("--archive-id") > 0) {
            // --all without an id leaves archive_id none and sets its own field, so the two ways
            // of choosing sessions do not meet in one command.
            if (v.verify_all) {
                return error("--all excludes --archive-id");
            }
            command.archive_id = decimal_int64(v.verify_archive_id);
        }
        return CliCommand{command};
    }
    if (&sub == d.explain) {
        for (Status ok : {required("--repo", "repo"), required("paths", "PATH")}) {
            KIVO_TRY(ok);
        }
        return CliCommand{ExplainCommand{v.explain_repo, v.explain_paths}};
    }
    if (&sub == d.forget) {
        KIVO_TRY(required("--repo", "repo"));
        // Starts with no rule set; the loop enters a count just for the options that were given.
        ForgetCommand command{v.forget_repo, {}, v.forget_dry_run, v.forget_json};
        for (KeepRule rule : k_keep_rules) {
            if (sub.count("--keep-" + std::string(keep_rule_name(rule))) > 0) {
                // The validator let through numbers of 1 or more, so the fallback of 0 is not
                // expected to be used. --keep-last 10 --keep-daily 7 sets two rules and leaves the
                // other four alone.
                command.keep[rule] =
                    decimal_int64(v.forget_keep[static_cast<size_t>(rule)]).value_or(0);
            }
        }
        // Without a rule there would be nothing to say which sessions to keep, so the command is
        // refused before it can drop any.
        if (!command.keep.any()) {
            return error(
                "forget needs at least one of --keep-last, --keep-hourly, --keep-daily, "
                "--keep-weekly, --keep-monthly, --keep-yearly");
        }
        return CliCommand{command};
    }
    if (&sub == d.init) {
        KIVO_TRY(required("--archive", "archive"));
        return CliCommand{InitCommand{v.init_archive}};
    }
    if (&sub == d.schedule) {
        // Checked here: the parser's own check would clutter the help of both.
        if (sub.count("--every") > 0 && v.schedule_off) {
            return error("--every and --off exclude each other: give one of them");
        }
        return CliCommand{
            ScheduleCommand{optional_value(sub, "--every", v.schedule_every), v.schedule_off}};
    }
    if (auto copy = read_copy_command(sub, d.copy, v.offsite)) {
        return CliCommand{*copy};
    }
    // The readers for ls, diff and find return nothing for a subcommand that is not theirs, so
    // trying them in turn is harmless and their order does not matter.
    if (auto ls = read_ls_command(sub, d.browse, v.browse, decimal_int64)) {
        return CliCommand{*ls};
    }
    if (auto diff = read_diff_command(sub, d.browse, v.browse, decimal_int64)) {
        return CliCommand{*diff};
    }
    if (auto find = read_find_command(sub, d.browse, v.browse)) {
        return CliCommand{*find};
    }
    if (&sub == d.passwd) {
        KIVO_TRY(required("--repo", "repo"));
        // The two sources of the present password exclude each other as in register.
        // --new-password-file is not part of that test and may go with either.
        if (sub.count("--password") > 0 && sub.count("--password-file") > 0) {
            return error("--password and --password-file exclude each other: give one of them");
        }
        return CliCommand{
            PasswdCommand{v.passwd_repo, optional_value(sub, "--password", v.passwd_password),
                          optional_value(sub, "--password-file", v.passwd_password_file),
                          optional_value(sub, "--new-password-file", v.passwd_new_password_file)}};
    }
    // Reached when a subcommand was defined but has no branch above. The help subcommand does not
    // come this far, as parse_command_line answers it first.
    return error("the subcommand '" + sub.get_name() + "' wasn't recognized");
}

}  // namespace

// Returns an int when the call is already answered (help, version or a usage error) and a Cli when
// the program should go on. The checks run in a fixed order: valid UTF-8 first, then the first
// word, then the parser, then the reading into a command.
ParseOutcome parse_command_line(const std::vector<std::string>& arguments, std::ostream& out,
                                std::ostream& err) {
    // Declared before the Definition so that it is destroyed after it: the options hold references
    // to these fields.
    Values values;
    Definition d = define(values);
    CLI::App& app = *d.app;

    // Every text value travels on as UTF-8 (into the configuration file among
    // others), so an argument that is not UTF-8 is refused here.
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (!is_valid_utf8(arguments[i])) {
            // The argument is repaired for the message, so what is printed is valid UTF-8 even
            // though the input was not.
            return usage_error(app, "Argument is not valid UTF-8: " + to_valid_utf8(arguments[i]),
                               err);
        }
    }

    // The parser would only say that the word was not expected.
    if (arguments.size() > 1 && !arguments[1].starts_with('-') && !is_subcommand(arguments[1])) {
        // Only the first argument is looked at. One that starts with a dash, such as --version, is
        // left to the parser, and so is a word that follows it.
        return usage_error(app, unknown_subcommand_text(arguments[1]), err);
    }

    // CLI11 takes the arguments without the program name, last one first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    // After the reversal the program name is last, so it is popped: {kivo, ls, -r, notes} becomes
    // {notes, -r, ls}. An empty argument list has nothing to pop.
    if (!reversed.empty()) {
        reversed.pop_back();
    }
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& failure) {
        // --help and --version arrive here as well. Their code is 0 and stays 0, while the
        // parser's various error codes all become 2.
        return app.exit(failure, out, err) == 0 ? 0 : 2;
    }

    std::vector<CLI::App*> chosen = app.get_subcommands();
    // Plain "kivo" is not an error: it gives a Cli without a command.
    if (chosen.empty()) {
        return Cli{};
    }
    // The app allows at most one subcommand, so the first is the one chosen.
    CLI::App& sub = *chosen.front();
    if (&sub == d.help) {
        if (values.help_topic.empty()) {
            // app.help() would describe the chosen subcommand, here "help" itself.
            out << app.get_formatter()->make_help(&app, k_name, CLI::AppFormatMode::Normal);
        } else {
            // The topic passed the IsMember check, so the lookup finds it. Passing the program
            // name makes the usage line read "kivo run" rather than just "run".
            out << app.get_subcommand(values.help_topic)->help(k_name);
        }
        return 0;
    }
    Result<CliCommand> command = read_command(sub, d, values);
    if (!command) {
        // What read_command refuses, such as two options that exclude each other, is shown in the
        // same form and with the same status as the parser's own errors.
        return usage_error(app, command.error(), err);
    }
    return Cli{std::move(command.value())};
}

ParseOutcome parse_command_line(const std::vector<std::string>& arguments) {
    // The same parse on the process's own streams; the longer overload lets a caller capture help
    // and error text instead.
    return parse_command_line(arguments, std::cout, std::cerr);
}

}  // namespace kivo
