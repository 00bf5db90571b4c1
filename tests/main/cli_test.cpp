// The command line: which argument lists become which commands, which are
// usage errors, and the help and version texts the parser prints.
#include "main/cli.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace kivo {
namespace {

// Runs the command-line parser in process and compares what it returns and prints with tables of
// expected text. `parse` feeds one argument list to the parser and keeps the outcome together with
// the captured output and error text. An accepted command line yields a Cli, which `describe`
// flattens into one line so that a table row can state the whole result. Otherwise the outcome
// holds an int, the exit status: 2 after a usage error, 0 after help or version. The help tests
// pick the printed text apart with `lines_with`. Each call to `parse` builds its own streams, so
// no case sees the output of another.
struct Parsed {
    ParseOutcome outcome;
    std::string out;
    std::string err;
};

// Takes the list by value because it is changed before parsing; the caller's table row stays as
// written and can still be printed by `join`.
Parsed parse(std::vector<std::string> args) {
    // The parser expects the program name in front, as in argv, so a row leaves it out: {"run",
    // "-n"} is parsed as {"kivo", "run", "-n"}, and the empty row as {"kivo"}.
    args.insert(args.begin(), "kivo");
    std::ostringstream out, err;
    ParseOutcome outcome = parse_command_line(args, out, err);
    // The texts are copied out of the streams only after the parser has returned, so they hold
    // everything it wrote, and they outlive the local streams.
    return {std::move(outcome), out.str(), err.str()};
}

// The quotes keep a missing value apart from an empty one: no value gives none, while an empty
// string gives ''. A value spelled none would give 'none', so it can't be confused with a missing
// one either.
std::string show(const std::optional<std::string>& value) {
    return value ? "'" + *value + "'" : "none";
}

// Shown only when given, so that the other cases stay short.
std::string file(const std::optional<std::string>& password_file) {
    // The leading blank belongs to the fragment, so a caller appends the result without caring
    // whether there is one: "pw" gives " password_file='pw'", no value gives an empty string.
    return password_file ? " password_file=" + show(password_file) : "";
}

// One line per parsed command line, so that a table can state expectations.
std::string describe(const Cli& cli) {
    // A Cli without a command is what an empty argument list yields. It has to be handled before
    // the visit below, which dereferences the optional.
    if (!cli.command) {
        return "menu";
    }
    // One overload for each command type. std::visit compiles only if every alternative of the
    // variant has a matching overload, so a command added to the variant must be given a line of
    // text here before the tests build again. The static helpers at the end may be used above
    // their definition because member bodies are compiled against the complete class.
    struct Describe {
        std::string operator()(const RunCommand& c) const {
            // The fragments come in this fixed order, not in the order typed: both "--by-folder=3
            // -n" and "-n --by-folder 3" read "dry-run by-folder=3". Flags show up only when set,
            // and by_folder only above 0, so a row that omits them also asserts that they are off.
            return "run repo=" + show(c.repo) + " password=" + show(c.password) +
                   file(c.password_file) + (c.dry_run ? " dry-run" : "") +
                   (c.allow_empty ? " allow-empty" : "") +
                   (c.by_folder > 0 ? " by-folder=" + std::to_string(c.by_folder) : "") +
                   (c.scheduled ? " scheduled" : "") + (c.json ? " json" : "");
        }
        std::string operator()(const RegisterCommand& c) const {
            // Name and path are put between the quotes without escaping, so a name typed as 'q'
            // appears as ''q''. Encrypt and snapshot are written as 1 or 0 in every line, unlike
            // keep-regenerable, which appears only when set.
            return "register name='" + c.name + "' path='" + c.path +
                   "' encrypt=" + (c.encrypt ? "1" : "0") +
                   " snapshot=" + (c.snapshot ? "1" : "0") + " password=" + show(c.password) +
                   (c.keep_regenerable ? " keep-regenerable" : "");
        }
        std::string operator()(const RestoreCommand& c) const {
            // An absent archive id reads none, so it can't be mistaken for session 0. The patterns
            // and the remote add nothing when they were not given, which keeps the plain restore
            // rows short.
            return "restore repo='" + c.repo + "' dest='" + c.dest +
                   "' archive_id=" + (c.archive_id ? std::to_string(*c.archive_id) : "none") +
                   " password=" + show(c.password) + file(c.password_file) +
                   listed(" include", c.include) + listed(" exclude", c.exclude) + from(c.from);
        }
        std::string operator()(const StatusCommand& c) const {
            // The explicit std::string is needed: the literal and the conditional are both
            // character pointers, and two pointers can't be added.
            return std::string("status") + (c.json ? " json" : "");
        }
        std::string operator()(const UnregisterCommand& c) const {
            return "unregister repo='" + c.repo + "'" + (c.yes ? " yes" : "");
        }
        std::string operator()(const SessionsCommand& c) const {
            return "sessions repo=" + show(c.repo) + (c.json ? " json" : "") + from(c.from);
        }
        std::string operator()(const VerifyCommand& c) const {
            // In the text " all" follows " json", so the row for "--all -r w --json" ends in "json
            // all" although the flags were typed the other way round.
            return "verify repo=" + show(c.repo) +
                   " archive_id=" + (c.archive_id ? std::to_string(*c.archive_id) : "none") +
                   " password=" + show(c.password) + file(c.password_file) +
                   (c.repair ? " repair" : "") + (c.json ? " json" : "") + (c.all ? " all" : "") +
                   from(c.from);
        }
        std::string operator()(const ExplainCommand& c) const {
            // The paths are appended in the order in which the command holds them, so a row checks
            // their order as well as their values.
            std::string text = "explain repo='" + c.repo + "'";
            for (const std::string& path : c.paths) {
                text += " '" + path + "'";
            }
            return text;
        }
        std::string operator()(const InitCommand& c) const {
            return "init archive='" + c.archive + "'";
        }
        std::string operator()(const ScheduleCommand& c) const {
            return "schedule every=" + show(c.every) + (c.off ? " off" : "");
        }
        std::string operator()(const ForgetCommand& c) const {
            // Writes one count for each rule in the order of k_keep_rules, with 0 for a rule that
            // was not given. The expected rows show the order last, hourly, daily, weekly,
            // monthly, yearly: "--keep-last 2" alone gives 2,0,0,0,0,0.
            std::string text = "forget repo='" + c.repo + "' keep=";
            for (KeepRule rule : k_keep_rules) {
                // The comma goes in front of each count except that of KeepRule::last. This relies
                // on that rule being the first in k_keep_rules; with another rule in front, the
                // list would begin with a comma and lack one later on.
                text += (rule == KeepRule::last ? "" : ",") + std::to_string(c.keep[rule]);
            }
            return text + (c.dry_run ? " dry-run" : "") + (c.json ? " json" : "");
        }
        std::string operator()(const LsCommand& c) const {
            return "ls repo='" + c.repo + "' archive_id=" + id(c.archive_id) +
                   listed(" patterns", c.patterns) + (c.json ? " json" : "");
        }
        std::string operator()(const DiffCommand& c) const {
            return "diff repo='" + c.repo + "' from=" + id(c.from_id) + " to=" + id(c.to_id) +
                   (c.json ? " json" : "");
        }
        std::string operator()(const FindCommand& c) const {
            return "find repo=" + show(c.repo) + listed(" patterns", c.patterns) +
                   (c.json ? " json" : "");
        }
        std::string operator()(const PasswdCommand& c) const {
            // The repository name stands without quotes here, while the optional values go through
            // `show` and so read none when absent. The password file is labelled file= and is
            // written even when missing, unlike in the commands that use the helper `file`.
            return "passwd repo=" + c.repo + " password=" + show(c.password) +
                   " file=" + show(c.password_file) + " new=" + show(c.new_password_file);
        }
        std::string operator()(const CopyCommand& c) const {
            return "copy to=" + show(c.to) + " repo=" + show(c.repo) +
                   " password=" + show(c.password) + file(c.password_file);
        }
        static std::string from(const std::optional<std::string>& remote) {
            return remote ? " from='" + *remote + "'" : "";
        }
        // Keeps a missing id apart from a real one: no value gives none, while 0 gives 0 and -7
        // gives -7.
        static std::string id(const std::optional<int64_t>& value) {
            return value ? std::to_string(*value) : "none";
        }
        // An empty list gives an empty string, so the fragment vanishes. Otherwise the name comes
        // once and the values follow with commas: ".env" and "src/" under " include" give "
        // include='.env','src/'".
        static std::string listed(const char* name, const std::vector<std::string>& values) {
            std::string text;
            for (const std::string& value : values) {
                // An empty `text` marks the first value. That stays right even for an empty value,
                // since the first pass has by then added the name, the equals sign and two quotes.
                text += (text.empty() ? std::string(name) + "=" : ",") + "'" + value + "'";
            }
            return text;
        }
    };
    return std::visit(Describe{}, *cli.command);
}

// The brackets show where one argument ends and the next begins, which blanks alone would not:
// {"run", "--repo", ""} becomes [run][--repo][], so the empty argument stays visible in a failure
// message.
std::string join(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) {
        text += "[" + arg + "]";
    }
    return text;
}

// An absolute path as a person types it here; on Windows "/x" reads as an option.
#ifdef _WIN32
constexpr const char* k_absolute = "C:\\abs\\x";
#else
constexpr const char* k_absolute = "/abs/x";
#endif

// Each row must be accepted without a word on either stream. Because `describe` writes out the
// options a command holds, a row fails not only when a value is lost but also when an option
// nobody typed is switched on.
TEST(CommandLine, ParsesCommands) {
    struct Case {
        // Arguments as the process would receive them, after any shell has split the line and
        // removed its quotes. Blanks and quote characters in a value are therefore part of the
        // value and must survive: " a b " stays " a b ".
        std::vector<std::string> args;
        // The exact line `describe` returns, including its order of fragments. A change to the
        // wording there has to be made in these rows too.
        std::string expected;
    };
    // Some rows fix how the parser tells values from options. The number after --by-folder is
    // optional, so in "--by-folder -n" the -n is read as an option and the number becomes 1. A
    // password needs a value, so "-p -dash" takes "-dash" as the password, and "-a -7" takes a
    // negative id. After "--" even "-odd" is a pattern. The short form -p means the password for
    // run, restore and verify but the path for register, where the password has only its long
    // form.
    const std::vector<Case> cases = {
        {{}, "menu"},
        {{"run"}, "run repo=none password=none"},
        {{"run", "-r", "work", "-p", "secret"}, "run repo='work' password='secret'"},
        {{"run", "--repo=Work", "--password", " a b "}, "run repo='Work' password=' a b '"},
        {{"run", "-rwork", "-p", "-dash"}, "run repo='work' password='-dash'"},
        {{"run", "--repo", ""}, "run repo='' password=none"},
        {{"run", "--dry-run"}, "run repo=none password=none dry-run"},
        {{"run", "-n", "-r", "work"}, "run repo='work' password=none dry-run"},
        {{"run", "-n", "--by-folder"}, "run repo=none password=none dry-run by-folder=1"},
        {{"run", "-n", "--by-folder", "2"}, "run repo=none password=none dry-run by-folder=2"},
        {{"run", "--by-folder=3", "-n"}, "run repo=none password=none dry-run by-folder=3"},
        {{"run", "--by-folder", "-n"}, "run repo=none password=none dry-run by-folder=1"},
        {{"run", "--allow-empty"}, "run repo=none password=none allow-empty"},
        {{"run", "-n", "--allow-empty"}, "run repo=none password=none dry-run allow-empty"},
        {{"sessions"}, "sessions repo=none"},
        {{"sessions", "-r", "work"}, "sessions repo='work'"},
        {{"sessions", "--json"}, "sessions repo=none json"},
        {{"sessions", "--from", "b2:x/y"}, "sessions repo=none from='b2:x/y'"},
        {{"verify", "--from=/mnt/disk", "--json"},
         "verify repo=none archive_id=none password=none json from='/mnt/disk'"},
        {{"restore", "-r", "r", "-d", "d", "--from", "dav:kivo"},
         "restore repo='r' dest='d' archive_id=none password=none from='dav:kivo'"},
        {{"copy"}, "copy to=none repo=none password=none"},
        {{"copy", "-t", "b2:x", "-r", "w", "--password-file", "pw"},
         "copy to='b2:x' repo='w' password=none password_file='pw'"},
        {{"verify", "--json", "-r", "w"}, "verify repo='w' archive_id=none password=none json"},
        {{"run", "-n", "--json"}, "run repo=none password=none dry-run json"},
        {{"explain", "-r", "work", ".venv/bin/python", k_absolute},
         "explain repo='work' '.venv/bin/python' '" + std::string(k_absolute) + "'"},
        {{"verify"}, "verify repo=none archive_id=none password=none"},
        {{"verify", "--repo=w", "-a", "-7", "-p", "pw"},
         "verify repo='w' archive_id=-7 password='pw'"},
        {{"verify", "--all", "-r", "w", "--json"},
         "verify repo='w' archive_id=none password=none json all"},
        {{"verify", "--repair", "--password-file", "pw.txt"},
         "verify repo=none archive_id=none password=none password_file='pw.txt' repair"},
        {{"register", "-n", "n", "-p", "/x"},
         "register name='n' path='/x' encrypt=0 snapshot=0 password=none"},
        {{"register", "--path", "C:\\a b\\", "--name", " n ", "-e", "-s", "--password", "pw"},
         "register name=' n ' path='C:\\a b\\' encrypt=1 snapshot=1 password='pw'"},
        {{"register", "-n", "'q'", "-p", "\"p\"", "-es"},
         "register name=''q'' path='\"p\"' encrypt=1 snapshot=1 password=none"},
        {{"register", "-n", "n", "-p", "/x", "--keep-regenerable"},
         "register name='n' path='/x' encrypt=0 snapshot=0 password=none keep-regenerable"},
        {{"register", "-n", "n", "-p", "p", "--snapshot", "--password", ""},
         "register name='n' path='p' encrypt=0 snapshot=1 password=''"},
        {{"restore", "-r", "r", "-d", "d"},
         "restore repo='r' dest='d' archive_id=none password=none"},
        {{"restore", "--repo", "r", "--dest", "../d", "--archive-id", "12", "-p", "pw"},
         "restore repo='r' dest='../d' archive_id=12 password='pw'"},
        {{"restore", "-r", "r", "-d", "d", "-a", "-5"},
         "restore repo='r' dest='d' archive_id=-5 password=none"},
        {{"run", "--password-file", "pw.txt", "-p", "x"},
         "run repo=none password='x' password_file='pw.txt'"},
        {{"restore", "-r", "r", "-d", "d", "--password-file=/run/pw"},
         "restore repo='r' dest='d' archive_id=none password=none password_file='/run/pw'"},
        {{"status"}, "status"},
        {{"status", "--json"}, "status json"},
        {{"unregister", "--repo", "x y"}, "unregister repo='x y'"},
        {{"unregister", "-y", "-r", "x"}, "unregister repo='x' yes"},
        {{"unregister", "-r", "x", "--yes"}, "unregister repo='x' yes"},
        {{"unregister", "-r", "\xC3\xA9"}, "unregister repo='\xC3\xA9'"},
        {{"init", "--archive", "~/Backups"}, "init archive='~/Backups'"},
        {{"init", "--archive=/srv/kivo"}, "init archive='/srv/kivo'"},
        {{"run", "--scheduled"}, "run repo=none password=none scheduled"},
        {{"schedule"}, "schedule every=none"},
        {{"schedule", "--every", "hourly"}, "schedule every='hourly'"},
        {{"schedule", "--every=weekly"}, "schedule every='weekly'"},
        {{"schedule", "--off"}, "schedule every=none off"},
        {{"forget", "-r", "w", "--keep-last", "2"}, "forget repo='w' keep=2,0,0,0,0,0"},
        {{"forget", "--repo=w", "--keep-hourly=1", "--keep-daily", "7", "--keep-weekly", "4",
          "--keep-monthly", "12", "--keep-yearly", "3", "-n", "--json"},
         "forget repo='w' keep=0,1,7,4,12,3 dry-run json"},
        {{"restore", "-r", "r", "-d", "d", "--include", ".env", "--include=src/", "--exclude",
          "*.log"},
         "restore repo='r' dest='d' archive_id=none password=none include='.env','src/' "
         "exclude='*.log'"},
        {{"ls", "-r", "w"}, "ls repo='w' archive_id=none"},
        {{"ls", "--repo", "w", "-a", "010", "*.env", "data/", "--json"},
         "ls repo='w' archive_id=10 patterns='*.env','data/' json"},
        {{"diff", "-r", "w"}, "diff repo='w' from=none to=none"},
        {{"diff", "-r", "w", "3"}, "diff repo='w' from=3 to=none"},
        {{"diff", "-r", "w", "3", "+7", "--json"}, "diff repo='w' from=3 to=7 json"},
        {{"find", ".env"}, "find repo=none patterns='.env'"},
        {{"find", "-r", "w", "--json", "--", "-odd", "!x"},
         "find repo='w' patterns='-odd','!x' json"},
    };
    for (const Case& c : cases) {
        // Names the row in the failures below; without it the message would show only the loop's
        // line, which is the same for the whole table.
        SCOPED_TRACE(join(c.args));
        Parsed parsed = parse(c.args);
        // get_if returns null when the outcome holds an exit status instead of a Cli. The pointer
        // leads into `parsed`, so it is valid only within this pass of the loop.
        const Cli* cli = std::get_if<Cli>(&parsed.outcome);
        // Ends the whole test at the first rejected row, because the next line dereferences the
        // pointer. The parser's own error text is added to the failure, which tells why the row
        // was refused.
        ASSERT_NE(cli, nullptr) << parsed.err;
        EXPECT_EQ(describe(*cli), c.expected);
        // On success the parser must stay silent: stray text here would be mixed into what the
        // command itself prints.
        EXPECT_EQ(parsed.out, "");
        EXPECT_EQ(parsed.err, "");
    }
}

// Fixes the accepted form of an id: an optional single sign and ASCII decimal digits, nothing
// before or after. Both ends of the 64-bit range are accepted and the next number beyond each is
// refused, so an overflow may neither wrap nor be clamped. A leading zero does not mean octal:
// "010" is 10, not 8.
TEST(CommandLine, ArchiveIdIsASigned64BitDecimal) {
    struct Case {
        std::string value;
        std::optional<int64_t> expected;  // none: rejected
    };
    // The rejected rows cover other bases, fractions, exponents, lone or doubled signs,
    // surrounding blanks and the empty string. The last row holds a digit outside ASCII as its
    // UTF-8 bytes, which must not count as a digit.
    const std::vector<Case> cases = {
        {"12", 12},
        {"-5", -5},
        {"+7", 7},
        {"0", 0},
        {"010", 10},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"0x10", std::nullopt},
        {"0b1", std::nullopt},
        {"0o7", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"\xD9\xA5", std::nullopt},  // ARABIC-INDIC DIGIT FIVE
    };
    for (const Case& c : cases) {
        // The quotes make the blanks in " 5" and "5 " visible, and the empty value too.
        SCOPED_TRACE("'" + c.value + "'");
        // The value is passed as an argument of its own, not as --archive-id=VALUE, so the parser
        // must also take "-5" as a value although it begins like an option. The other options are
        // valid, so a failure can only come from the id.
        Parsed parsed = parse({"restore", "-r", "r", "-d", "d", "--archive-id", c.value});
        // A row without an expected number must end as a usage error; `continue` then skips the
        // checks of an accepted id below.
        if (!c.expected) {
            const int* status = std::get_if<int>(&parsed.outcome);
            ASSERT_NE(status, nullptr);
            EXPECT_EQ(*status, 2);
            // The message repeats the value exactly as typed, blanks and all, so the expected text
            // is built from the row itself.
            EXPECT_EQ(parsed.err, "--archive-id: invalid value '" + c.value +
                                      "': expected a signed 64-bit decimal integer\n"
                                      "Run with --help for more information.\n");
            EXPECT_EQ(parsed.out, "");
            continue;
        }
        const Cli* cli = std::get_if<Cli>(&parsed.outcome);
        ASSERT_NE(cli, nullptr) << parsed.err;
        // std::get throws if the parser chose another command, and the test fails on the exception
        // rather than reading a wrong type.
        const auto& restore = std::get<RestoreCommand>(*cli->command);
        // Compares optional with optional, so an id that was accepted but not stored fails here as
        // well.
        EXPECT_EQ(restore.archive_id, c.expected);
    }
}

// Each row must give status 2, nothing on the output stream, and on the error stream its message
// followed by the pointer to --help. The messages are compared word for word, so a parser library
// that phrases its errors differently fails here.
TEST(CommandLine, UsageErrorsEndWithStatusTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string message;  // first line on the error stream
    };
    // Several rules are visible only across rows. A near miss or a beginning such as "rn", "Run"
    // or "reg" earns a suggestion, "bogus" does not. Left-over arguments are listed last first:
    // "--repo x" is reported as "x --repo". A flag refuses a value, as in --encrypt=false. The
    // clash of --every and --off is reported alike in either order. In the last row the invalid
    // byte FF is printed as EF BF BD, the UTF-8 form of the replacement character, so the message
    // itself stays valid UTF-8.
    const std::vector<Case> cases = {
        {{"--bogus"}, "The following argument was not expected: --bogus"},
        {{"bogus"},
         "Unknown subcommand 'bogus'. Subcommands: run, register, restore, status, unregister, "
         "sessions, verify, explain, init, schedule, forget, ls, diff, find, copy, passwd, help."},
        {{"rn"},
         "Unknown subcommand 'rn'. Subcommands: run, register, restore, status, unregister, "
         "sessions, verify, explain, init, schedule, forget, ls, diff, find, copy, passwd, help. Did you "
         "mean "
         "'run'?"},
        {{"reg", "-n", "x"},
         "Unknown subcommand 'reg'. Subcommands: run, register, restore, status, unregister, "
         "sessions, verify, explain, init, schedule, forget, ls, diff, find, copy, passwd, help. Did you "
         "mean "
         "'register'?"},
        {{"statsu"},
         "Unknown subcommand 'statsu'. Subcommands: run, register, restore, status, unregister, "
         "sessions, verify, explain, init, schedule, forget, ls, diff, find, copy, passwd, help. Did you "
         "mean "
         "'status'?"},
        {{"Run"},
         "Unknown subcommand 'Run'. Subcommands: run, register, restore, status, unregister, "
         "sessions, verify, explain, init, schedule, forget, ls, diff, find, copy, passwd, help. Did you "
         "mean "
         "'run'?"},
        {{"run", "extra"}, "The following argument was not expected: extra"},
        {{"run", "status"}, "The following argument was not expected: status"},
        {{"run", "-V"}, "The following argument was not expected: -V"},
        {{"run", "-r"}, "--repo: 1 required REPO missing"},
        {{"run", "-r", "a", "-r", "b"}, "--repo: At Most 1 required but received 2"},
        {{"register", "--name", "x"}, "--path is required"},
        {{"register", "-p", "x"}, "--name is required"},
        {{"register", "-n", "x", "-p", "y", "-P", "pw"},
         "The following arguments were not expected: pw -P"},
        {{"register", "-n", "x", "-p", "y", "--encrypt=false"},
         "encrypt was given a disallowed flag override"},
        {{"restore", "-r", "x"}, "--dest is required"},
        {{"restore", "-d", "x"}, "--repo is required"},
        {{"unregister"}, "--repo is required"},
        {{"init"}, "--archive is required"},
        {{"status", "--repo", "x"}, "The following arguments were not expected: x --repo"},
        {{"help", "bogus"},
         "subcommand: bogus not in "
         "{run,register,restore,status,unregister,sessions,verify,explain,init,schedule,forget,"
         "ls,diff,find,copy,passwd,help}"},
        {{"forget", "-r", "x"},
         "forget needs at least one of --keep-last, --keep-hourly, --keep-daily, --keep-weekly, "
         "--keep-monthly, --keep-yearly"},
        {{"forget", "--keep-last", "2"}, "--repo is required"},
        {{"forget", "-r", "x", "--keep-daily", "0"},
         "--keep-daily: invalid value '0': expected a whole number of 1 or more"},
        {{"forget", "-r", "x", "--keep-last", "-1"},
         "--keep-last: invalid value '-1': expected a whole number of 1 or more"},
        {{"forget", "-r", "x", "--keep-weekly", "2.5"},
         "--keep-weekly: invalid value '2.5': expected a whole number of 1 or more"},
        {{"run", "--dry-run=false"}, "dry-run was given a disallowed flag override"},
        {{"sessions", "extra"}, "The following argument was not expected: extra"},
        {{"schedule", "--every", "monthly"},
         "--every: invalid value 'monthly': expected hourly, daily or weekly"},
        {{"schedule", "--every", "Daily"},
         "--every: invalid value 'Daily': expected hourly, daily or weekly"},
        {{"schedule", "--every"}, "--every: 1 required INTERVAL missing"},
        {{"schedule", "--every", "daily", "--off"},
         "--every and --off exclude each other: give one of them"},
        {{"schedule", "--off", "--every", "daily"},
         "--every and --off exclude each other: give one of them"},
        {{"run", "--json"}, "--json requires --dry-run"},
        {{"run", "-n", "--json", "--by-folder"}, "--by-folder excludes --json"},
        {{"run", "-n", "--by-folder", "0"}, "--by-folder: Value 0 not in range 1 to 64"},
        {{"verify", "--json", "--repair"}, "--repair excludes --json"},
        {{"verify", "--all", "-a", "3"}, "--all excludes --archive-id"},
        {{"ls", ".env"}, "--repo is required"},
        {{"ls", "-r", "w", "-a", "0x1"},
         "--archive-id: invalid value '0x1': expected a signed 64-bit decimal integer"},
        {{"diff", "-r", "w", "1", "2", "3"}, "The following argument was not expected: 3"},
        {{"diff", "-r", "w", "one"},
         "ID_A: invalid value 'one': expected a signed 64-bit decimal integer"},
        {{"find"}, "patterns is required"},
        // One pattern per --include: a second word is no second pattern.
        {{"restore", "-r", "r", "-d", "d", "--include", "a", "b"},
         "The following argument was not expected: b"},
        {{"find", "-r", "w", "--json=false", "x"}, "json was given a disallowed flag override"},
        {{"run", "-r", "bad\xFF"}, "Argument is not valid UTF-8: bad\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(join(c.args));
        Parsed parsed = parse(c.args);
        // Null would mean that the parser accepted the line and returned a Cli; the assertion
        // stops the test before the pointer is read.
        const int* status = std::get_if<int>(&parsed.outcome);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(*status, 2);
        EXPECT_EQ(parsed.out, "");
        // Compares the complete error text, so a second message or a missing newline fails just
        // like a wrong first line.
        EXPECT_EQ(parsed.err, c.message + "\nRun with --help for more information.\n");
    }
}

// Version and help are answered inside the parser: it prints to the output stream and returns
// status 0 instead of a command, so the caller has nothing left to run.
TEST(CommandLine, VersionAndHelpEndWithStatusZero) {
    for (const char* flag : {"-V", "--version"}) {
        Parsed parsed = parse({flag});
        // std::get<int> throws when the outcome is a Cli, so a flag that was parsed but not
        // answered fails the test at this point.
        ASSERT_EQ(std::get<int>(parsed.outcome), 0);
        EXPECT_EQ(parsed.out, "kivo 1.0.0\n");
        EXPECT_EQ(parsed.err, "");
    }
    // -h, --help and the help subcommand print the same texts.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> same = {
        {{"--help"}, {"-h"}},
        {{"--help"}, {"help"}},
        {{"run", "--help"}, {"help", "run"}},
        {{"register", "-h"}, {"help", "register"}},
        {{"restore", "--help"}, {"help", "restore"}},
        {{"status", "--help"}, {"help", "status"}},
        {{"unregister", "--help"}, {"help", "unregister"}},
        {{"help", "--help"}, {"help", "help"}},
        // Help wins over a missing required option.
        {{"register", "--help"}, {"register", "-n", "x", "--help"}},
    };
    // Compares the two spellings with each other rather than with a fixed text, so the wording of
    // a help page can change without touching this table. In the last pair the second line lacks
    // --path, which register requires, and must still print help.
    for (const auto& [first, second] : same) {
        SCOPED_TRACE(join(first) + " vs " + join(second));
        Parsed a = parse(first);
        Parsed b = parse(second);
        ASSERT_EQ(std::get<int>(a.outcome), 0);
        ASSERT_EQ(std::get<int>(b.outcome), 0);
        // The joined text is empty only if both error streams are.
        EXPECT_EQ(a.err + b.err, "");
        // Two empty texts would be equal too, so the comparison below proves something only
        // together with this check.
        EXPECT_FALSE(a.out.empty());
        EXPECT_EQ(a.out, b.out);
    }
}

// The lines of a help text that mention `needle`.
std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
    // Splits the text at newlines and keeps the lines that contain `needle`, in their order and
    // without the newline. A line counts once however often it holds the needle. Callers use the
    // size of the result to demand exactly one match, which also rules out a phrase broken over
    // two lines.
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(needle) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// Checks the opening line, the usage and the list of subcommands. The table names only some of the
// subcommands; others may stand between them as long as the named ones keep their relative order.
TEST(CommandLine, ProgramHelpListsTheSubcommandsInOrder) {
    Parsed parsed = parse({"--help"});
    // Refers to the text inside `parsed`, which lives until the end of the test.
    const std::string& help = parsed.out;
    // With a start position of 0, rfind can match only at the very beginning, so the result is 0
    // if the text begins with this line and npos otherwise.
    EXPECT_EQ(help.rfind("Norrowick (Kivo) Utility - Backup local-only files securely\n", 0), 0u)
        << help;
    EXPECT_NE(help.find("Usage: kivo "), std::string::npos) << help;
    const std::vector<std::pair<std::string, std::string>> subcommands = {
        {"run", "Run archiving/backup for registered repositories"},
        {"register", "Register a new folder or repository for archiving"},
        {"restore", "Restore archived files of a repository to a target location"},
        {"status", "Display status of registered repositories and latest backups"},
        {"unregister", "Unregister a repository, delete its DB records and backup files"},
        {"sessions", "List the archive sessions kept for a repository, newest first"},
        {"verify", "Check that the archived copies of a session hold the recorded bytes"},
        {"help", "Print this message or the help of the given subcommand"},
    };
    // Holds the position of the preceding name; starting at 0 lets the first name pass, since the
    // title line stands before it.
    size_t previous = 0;
    for (const auto& [name, about] : subcommands) {
        SCOPED_TRACE(name);
        // The blanks around the name select the entry in the list: two in front for the indent and
        // one behind, so that "register" is not found inside "unregister" or in running text.
        size_t at = help.find("  " + name + " ");
        // Must stop the test on a miss, because npos is the largest size_t and would pass the
        // order check below.
        ASSERT_NE(at, std::string::npos) << help;
        EXPECT_GT(at, previous);
        previous = at;
        // Exactly one line may carry the description, so it must neither be wrapped nor appear
        // under a second name.
        EXPECT_EQ(lines_with(help, about).size(), 1u);
    }
    EXPECT_EQ(lines_with(help, "-V,--version").size(), 1u);
    EXPECT_EQ(lines_with(help, "-h,--help").size(), 1u);
}

TEST(CommandLine, HelpEndsWithTheExitStatuses) {
    // Begins with a newline, so the statuses must start on a line of their own, and ends with one,
    // so nothing may follow them.
    const std::string footer =
        "\nExit status: 0 success, 1 failure, 2 usage error, 3 some repositories or files failed\n";
    // Covers the program's help and both ways to ask for a subcommand's help, since the footer has
    // to be present on each kind of page.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"run", "--help"}, {"help", "run"}}) {
        SCOPED_TRACE(join(args));
        Parsed parsed = parse(args);
        // Needed before the subtraction below: sizes are unsigned, so a text shorter than the
        // footer would wrap to a huge position and substr would throw.
        ASSERT_GE(parsed.out.size(), footer.size());
        EXPECT_EQ(parsed.out.substr(parsed.out.size() - footer.size()), footer);
    }
}

TEST(CommandLine, PasswordReadingHelpNamesTheOrderOfSources) {
    // Searched for as one unbroken string, so the help must print the paragraph without line
    // breaks of its own. The order of the sources is part of the expected text; a change to the
    // wording has to be made here too.
    const std::string order =
        "Password of an encrypted repository, the first found: --password, the first line of "
        "--password-file (else of the repository's password_file in kivo.toml), the environment "
        "variable KIVO_PASSWORD, the OS keyring, then a hidden "
        "prompt when run on a terminal.";
    for (const char* subcommand : {"run", "restore"}) {
        SCOPED_TRACE(subcommand);
        Parsed parsed = parse({"help", subcommand});
        EXPECT_NE(parsed.out.find(order), std::string::npos) << parsed.out;
    }
    // Register stores a password instead of looking one up, so its help must not name the
    // environment variable as a source.
    EXPECT_EQ(parse({"help", "register"}).out.find("KIVO_PASSWORD"), std::string::npos);
}

// Ties each option to its line in the help: label, description and required mark must stand
// together on one line. The counts at the end work the other way and catch an option that was
// added or dropped without a change here.
TEST(CommandLine, SubcommandHelpShowsEveryOption) {
    struct Case {
        std::string subcommand;
        std::string label;  // names and value name as the help shows them
        // A part of the description is enough; the row need not repeat the whole line.
        std::string help;
        // Checked both ways: a required option must carry the mark REQUIRED, and an optional one
        // must not.
        bool required;
    };
    // The blanks in the labels matter. Two in front of "--password PASSWORD" mean that there is no
    // short form, so the row can't match "-p,--password PASSWORD". One behind "--encrypt" means
    // that the name ends there, so a longer name with the same beginning does not match.
    const std::vector<Case> cases = {
        {"run", "-r,--repo REPO", "Name of the specific repository to archive (omitting runs all)",
         false},
        {"run", "-p,--password PASSWORD",
         "Encryption password for backup (if not stored in keyring)", false},
        {"register", "-n,--name NAME", "Unique identification name for the repository", true},
        {"register", "-p,--path PATH", "Absolute path of the folder to archive", true},
        {"register", "-e,--encrypt ", "Enable AES-256 encryption for the archived files", false},
        {"register", "-s,--snapshot ",
         "Store backups in snapshot history mode (keeps deleted files) instead of default one-way "
         "sync",
         false},
        {"register", "  --password PASSWORD",
         "Encryption password (if encrypt is true; will be stored in OS keyring if provided)",
         false},
        {"restore", "-r,--repo REPO", "Name of the repository to restore", true},
        {"restore", "-d,--dest DEST", "Destination path to restore the files", true},
        {"restore", "-a,--archive-id ARCHIVE_ID",
         "Specific archive session ID (omitting restores the latest session)", false},
        {"restore", "-p,--password PASSWORD", "Decryption password (if the archive is encrypted)",
         false},
        {"run", "  --password-file FILE", "Read the password from the first line of FILE", false},
        {"restore", "  --password-file FILE", "Read the password from the first line of FILE",
         false},
        {"unregister", "-r,--repo REPO", "Name of the repository to unregister", true},
        {"run", "-n,--dry-run ",
         "List what the run would archive and delete, without writing anything", false},
        {"run", "  --allow-empty ",
         "Empty the archive of a one-way repository whose folder lists no files", false},
        {"sessions", "-r,--repo REPO", "Name of the repository (omitting lists every repository)",
         false},
        {"verify", "-r,--repo REPO", "Name of the repository to verify (omitting verifies all)",
         false},
        {"verify", "-a,--archive-id ARCHIVE_ID",
         "Specific archive session ID (omitting verifies the latest session)", false},
        {"verify", "-p,--password PASSWORD", "Decryption password (if not stored in keyring)",
         false},
        {"verify", "  --password-file FILE", "Read the password from the first line of FILE",
         false},
        {"verify", "  --all ", "Verify every kept session, reading each distinct copy once", false},
        {"verify", "  --repair ",
         "Have the next run copy every damaged or missing copy again from the source", false},
        {"register", "--keep-regenerable", "Also archive folders and files a tool can make again",
         false},
        {"register", "--no-git-state", "Keep no git state (HEAD, uncommitted edits", false},
        {"restore", "  --git ", "Bring the working tree back first", false},
        {"explain", "-r,--repo REPO", "Name of the repository", true},
        {"run", "  --scheduled ", "Run as the schedule does: never ask for a password", false},
        {"schedule", "  --every INTERVAL", "How often the backup runs: hourly, daily or weekly",
         false},
        {"schedule", "  --off ", "Remove the schedule; no backup runs by itself", false},
        {"status", "  --json ", "Print the status as one JSON document", false},
        {"unregister", "-y,--yes ", "Delete without asking first", false},
        {"restore", "  --include PATTERN",
         "Restore only the paths this .kivo.ignore pattern matches (repeatable)", false},
        {"restore", "  --exclude PATTERN", "Leave out the paths this .kivo.ignore pattern matches",
         false},
        {"restore", "  --keep-setid ", "Restore the set-user-ID and set-group-ID bits", false},
        {"register", "  --password-file FILE",
         "Read the encryption password from the first line of FILE", false},
        {"ls", "-r,--repo REPO", "Name of the repository", true},
        {"ls", "-a,--archive-id ARCHIVE_ID", "omitting lists the latest session", false},
        {"ls", "  --json ", "Print one JSON document on standard output", false},
        {"diff", "-r,--repo REPO", "Name of the repository", true},
        {"diff", "  --json ", "Print one JSON document on standard output", false},
        {"find", "-r,--repo REPO", "omitting searches every repository", false},
        {"find", "  --json ", "Print one JSON document on standard output", false},
        {"restore", "  --from REMOTE", "Restore from this off-site copy", false},
        {"sessions", "  --from REMOTE", "List what this off-site copy holds", false},
        {"verify", "  --from REMOTE", "Check every copy of this off-site copy", false},
        {"copy", "-t,--to REMOTE", "omitting uses offsite in kivo.toml", false},
        {"copy", "-r,--repo REPO", "omitting copies all", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subcommand + " " + c.label);
        Parsed parsed = parse({"help", c.subcommand});
        std::vector<std::string> lines = lines_with(parsed.out, c.label);
        // Demands a single match and stops otherwise, since the next lines read lines[0]. On a
        // failure the whole help page is printed.
        ASSERT_EQ(lines.size(), 1u) << parsed.out;
        EXPECT_NE(lines[0].find(c.help), std::string::npos) << lines[0];
        // Turns the search into a yes or no and compares it with the row, so a mark too many fails
        // as well as a missing one.
        EXPECT_EQ(lines[0].find("REQUIRED") != std::string::npos, c.required) << lines[0];
        EXPECT_NE(parsed.out.find("Usage: kivo " + c.subcommand + " "), std::string::npos)
            << parsed.out;
    }
    // Only the listed options (and help) exist.
    const std::vector<std::pair<std::string, size_t>> option_counts = {
        {"run", 9},      {"register", 9}, {"restore", 11}, {"status", 2},   {"unregister", 3},
        {"sessions", 4}, {"verify", 9},   {"explain", 2},  {"schedule", 3}, {"ls", 4},
        {"diff", 3},     {"find", 3},     {"copy", 5}};
    // The number for a subcommand includes its help option: status has --json and -h, hence 2.
    // Adding an option to one of these subcommands means raising its number.
    for (const auto& [subcommand, count] : option_counts) {
        SCOPED_TRACE(subcommand);
        Parsed parsed = parse({"help", subcommand});
        // Counts the lines in which a dash follows two blanks, as it does in front of each option.
        // Help text laid out that way for another reason would be counted too, so such wording
        // must be avoided in descriptions and footers.
        EXPECT_EQ(lines_with(parsed.out, "  -").size(), count) << parsed.out;
    }
}

}  // namespace
}  // namespace kivo
