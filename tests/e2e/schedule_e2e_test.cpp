// `kivo schedule` through the real binary: the systemd user units it writes
// (checked by systemd-analyze), with and without a user manager that answers,
// their removal, and the scheduled run itself: no terminal, its password from
// password_file, its line in the run log and in `kivo status`. HOME,
// XDG_CONFIG_HOME and XDG_RUNTIME_DIR point into a temporary folder and the
// session bus nowhere, so the real user manager is never reached.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/git_repo.h"
#include "support/kivo_home.h"
#include "support/pty_session.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// Answers as a user manager would, and notes each call in the file
// $FAKE_SYSTEMCTL_LOG; `enable` fails while $FAKE_ENABLE_FAILS is set.
constexpr const char* k_fake_systemctl = R"(#!/bin/sh
echo "$*" >> "$FAKE_SYSTEMCTL_LOG"
case "$2" in
show)
    printf 'ActiveState=active\nNextElapseUSecRealtime=Mon 2027-01-04 00:00:00 UTC\n' ;;
enable)
    if [ -n "$FAKE_ENABLE_FAILS" ]; then
        echo "Failed to enable unit: Unit file kivo-backup.timer does not exist." >&2
        exit 1
    fi ;;
esac
exit 0
)";

class Schedule : public ::testing::Test {
  protected:
    void SetUp() override {
        m_repo = m_temp / "src" / "keys";
        test::git_init(m_repo);
        test::write_text(m_repo / ".env", "KEY=1\n");
        // The repository is written straight into the config, with no `register` beforehand. The
        // "~" of the password file stands for HOME, which environment() points at the same home().
        write_config("[[repositories]]\nname = 'keys'\npath = '" + m_repo.string() +
                     "'\nencrypt = true\npassword_file = '~/secret/pass.txt'\n");
        test::write_text(home() / "secret" / "pass.txt", "right horse\n");
    }

    // Replaces the whole config. The repositories have to come last: in TOML, a key written after
    // a [[repositories]] header would belong to that repository and not to the top level.
    void write_config(const std::string& repositories) {
        test::write_text(home() / ".kivo" / "kivo.toml",
                         "target_dir = '" + (m_temp / "archive").string() +
                             "'\nglobal_exclude = []\n\n" + repositories);
    }

    fs::path home() const { return m_temp / "home"; }
    // User units belong in systemd/user below XDG_CONFIG_HOME, which environment() sets to the
    // "xdg" folder.
    fs::path units() const { return m_temp / "xdg" / "systemd" / "user"; }
    fs::path service() const { return units() / "kivo-backup.service"; }
    fs::path timer() const { return units() / "kivo-backup.timer"; }
    fs::path log() const { return home() / ".kivo" / "kivo.log"; }

    std::map<std::string, std::optional<std::string>> environment() const {
        // An entry without a value takes the variable out of the environment. KIVO_PASSWORD is
        // removed so that one set in the developer's shell cannot stand in for the password file.
        std::map<std::string, std::optional<std::string>> env = {
            {"HOME", home().string()},
            {"XDG_CONFIG_HOME", (m_temp / "xdg").string()},
            {"XDG_RUNTIME_DIR", (m_temp / "run").string()},
            {"DBUS_SESSION_BUS_ADDRESS", test::unreachable_bus(m_temp.path())},
            {"KIVO_PASSWORD", std::nullopt},
            {"FAKE_SYSTEMCTL_LOG", (m_temp / "systemctl.log").string()},
        };
        if (m_fake_manager) {
            // The folder goes in front of the existing PATH, so the script hides the real
            // systemctl while other programs are still found.
            env["PATH"] = (m_temp / "bin").string() + ":" + std::getenv("PATH");
        }
        return env;
    }

    test::ProgramResult kivo(const std::vector<std::string>& args,
                             std::map<std::string, std::optional<std::string>> extra = {}) {
        test::ProgramOptions options;
        options.env = environment();
        // Applied after the defaults, so a test can override one of them or add a variable such as
        // FAKE_ENABLE_FAILS for a single call.
        for (auto& [name, value] : extra) {
            options.env[name] = value;
        }
        return test::run_kivo(home(), args, options);
    }

    void use_fake_manager() {
        test::write_text(m_temp / "bin" / "systemctl", k_fake_systemctl);
        // The script needs the execute permission to be run from PATH. The flag set next is read
        // each time environment() builds a map, so it affects the commands started from here on.
        fs::permissions(m_temp / "bin" / "systemctl", fs::perms::owner_all);
        m_fake_manager = true;
    }

    // The script creates the log with its first call, so a missing file means that systemctl was
    // not called. Calls pile up over several commands until the test removes the file.
    std::string systemctl_calls() {
        return fs::exists(m_temp / "systemctl.log") ? test::read_text(m_temp / "systemctl.log")
                                                    : std::string();
    }

    // The units as systemd itself reads them.
    void expect_units_verify() {
        // A missing tool fails the test instead of skipping the check. ADD_FAILURE does not leave
        // the function, hence the return.
        if (!fs::exists("/usr/bin/systemd-analyze")) {
            ADD_FAILURE() << "systemd-analyze is missing (apt-get install systemd)";
            return;
        }
        test::ProgramOptions options;
        options.env = environment();
        test::ProgramResult verified = test::run_program(
            {"systemd-analyze", "verify", service().string(), timer().string()}, options);
        EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
        // Checked besides the exit code so that a mere warning about a unit fails the test too.
        EXPECT_EQ(verified.err, "");
    }

    // ExecStart of the service, split as systemd splits it: the quoted program
    // ("%%" read as "%") and its arguments.
    std::vector<std::string> exec_start() {
        std::smatch match;
        const std::string text = test::read_text(service());
        // The leading newline ties the match to the start of a line. The first group is the text
        // between the quotes, the second the rest of that line.
        const std::regex line("\nExecStart=\"([^\"]*)\" (.*)\n");
        if (!std::regex_search(text, match, line)) {
            ADD_FAILURE() << text;
            return {};
        }
        // For example, ExecStart="/x/100%% a/kivo" run --scheduled gives "/x/100% a/kivo", "run"
        // and "--scheduled". Only "%%" is turned back, so any other escape would stay in the path
        // and fail the comparison.
        std::vector<std::string> argv = {std::regex_replace(match[1].str(), std::regex("%%"), "%")};
        std::istringstream words(match[2].str());
        for (std::string word; words >> word;) {
            argv.push_back(word);
        }
        return argv;
    }

    // The run the timer starts, without a terminal.
    test::ProgramResult scheduled_run() {
        // The words go to run_program as they were read from the unit, so a wrong path or argument
        // in the service file makes the run itself fail. A service file must have been written
        // first.
        test::ProgramOptions options;
        options.env = environment();
        return test::run_program(exec_start(), options);
    }

    test::TempDir m_temp;
    fs::path m_repo;
    bool m_fake_manager = false;
};

TEST_F(Schedule, WithoutAUserManagerTheUnitsAreWrittenAndTheCommandsSaid) {
    // Without an option the command only reports, and having no schedule is not an error.
    test::ProgramResult shown = kivo({"schedule"});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(shown.out, "Not scheduled.\n");

    test::ProgramResult on = kivo({"schedule", "--every", "daily"});
    EXPECT_EQ(on.exit_code, 0) << on.err;
    EXPECT_EQ(on.err, "");
    // Success is reported although no timer was started: the units are in place, and the user is
    // told the two commands that remain.
    EXPECT_EQ(on.out, "Wrote '" + service().string() + "'.\nWrote '" + timer().string() +
                          "'.\n"
                          "No systemd user manager answered. To start the daily backup, run:\n"
                          "  systemctl --user daemon-reload\n"
                          "  systemctl --user enable --now kivo-backup.timer\n");
    // Persistent=true makes systemd catch up at the next start on a run that was missed while the
    // machine was off.
    EXPECT_NE(test::read_text(timer()).find("\nOnCalendar=daily\nPersistent=true\n"),
              std::string::npos);
    // The unit must hold the full, resolved path, because systemd does not start it from the
    // folder in which the command was typed.
    EXPECT_EQ(exec_start(), (std::vector<std::string>{fs::canonical(test::kivo_binary()).string(),
                                                      "run", "--scheduled"}));
    expect_units_verify();

    shown = kivo({"schedule"});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    // The interval is known without a manager; only the time of the next run has to come from one.
    EXPECT_EQ(shown.out, "Scheduled: 'kivo run' daily (" + timer().string() +
                             ").\nNext run: unknown, no systemd user manager answered.\n");

    // Another interval replaces the first.
    ASSERT_EQ(kivo({"schedule", "--every", "hourly"}).exit_code, 0);
    EXPECT_NE(test::read_text(timer()).find("\nOnCalendar=hourly\n"), std::string::npos);
    expect_units_verify();

    // The link `enable` makes is removed too when no manager can disable it.
    fs::create_directories(units() / "timers.target.wants");
    // The real `enable` did not run in this test, so the link it would leave is made by hand.
    fs::create_symlink(timer(), units() / "timers.target.wants" / "kivo-backup.timer");
    test::ProgramResult off = kivo({"schedule", "--off"});
    EXPECT_EQ(off.exit_code, 0) << off.err;
    EXPECT_EQ(off.out, "Removed '" + timer().string() + "'.\nRemoved '" + service().string() +
                           "'.\n"
                           "No systemd user manager answered. If it still runs the timer, run:\n"
                           "  systemctl --user stop kivo-backup.timer\n"
                           "  systemctl --user daemon-reload\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(service())));
    EXPECT_FALSE(fs::exists(fs::symlink_status(timer())));
    // symlink_status looks at the link itself. A plain exists() would follow it to the timer,
    // which is already removed, and report a link left dangling as gone.
    EXPECT_FALSE(
        fs::exists(fs::symlink_status(units() / "timers.target.wants" / "kivo-backup.timer")));

    EXPECT_EQ(kivo({"schedule"}).out, "Not scheduled.\n");
    // Switching off twice is harmless: the second call finds nothing and still ends with status 0.
    test::ProgramResult again = kivo({"schedule", "--off"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, "Nothing was scheduled.\n");
}

// systemd reads the program's path back whole: spaces, "%" and "$" included.
TEST_F(Schedule, AProgramPathWithSpacesIsOneWordForSystemd) {
    // In a unit file a space separates words, "%" starts a specifier and "$" a variable. "$HOME"
    // is literal text here, part of the folder's name.
    const fs::path folder = m_temp / "My Tools 100% $HOME";
    fs::create_directories(folder);
    const fs::path program = folder / "kivo";
    std::error_code linked;
    // A hard link saves copying the binary but cannot cross file systems, hence the fallback. A
    // symbolic link would not do, since it could be resolved back to the binary's usual path.
    fs::create_hard_link(test::kivo_binary(), program, linked);
    if (linked) {
        fs::copy_file(test::kivo_binary(), program);
    }
    test::ProgramOptions options;
    options.env = environment();
    // The program is started under the odd path itself, because it writes its own location into
    // the service.
    test::ProgramResult on =
        test::run_program({program.string(), "schedule", "--every", "daily"}, options);
    EXPECT_EQ(on.exit_code, 0) << on.err;
    EXPECT_EQ(exec_start(), (std::vector<std::string>{program.string(), "run", "--scheduled"}));
    expect_units_verify();
}

TEST_F(Schedule, WhereAUserManagerAnswersTheTimerIsEnabledAndDisabled) {
    use_fake_manager();
    test::ProgramResult on = kivo({"schedule", "--every", "weekly"});
    EXPECT_EQ(on.exit_code, 0) << on.err;
    EXPECT_EQ(on.out, "Wrote '" + service().string() + "'.\nWrote '" + timer().string() +
                          "'.\nScheduled: 'kivo run' weekly.\n");
    // The reload comes first so that the manager knows the new timer file before it is asked to
    // enable it.
    EXPECT_EQ(systemctl_calls(), "--user daemon-reload\n--user enable --now kivo-backup.timer\n");
    expect_units_verify();

    test::ProgramResult shown = kivo({"schedule"});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    // The time is the NextElapseUSecRealtime value that the fake script prints, passed on
    // unchanged.
    EXPECT_EQ(shown.out, "Scheduled: 'kivo run' weekly (" + timer().string() +
                             ").\nNext run: Mon 2027-01-04 00:00:00 UTC.\n");

    // Clears the calls made so far, including those of the report just above, so that only those
    // of --off are compared.
    fs::remove(m_temp / "systemctl.log");
    test::ProgramResult off = kivo({"schedule", "--off"});
    EXPECT_EQ(off.exit_code, 0) << off.err;
    EXPECT_EQ(off.out, "Removed '" + timer().string() + "'.\nRemoved '" + service().string() +
                           "'.\nBackups no longer run by themselves.\n");
    // The order counts as well as the calls: the timer is disabled between two reloads, each of
    // which makes the manager read the unit files again.
    EXPECT_EQ(systemctl_calls(),
              "--user daemon-reload\n--user disable --now kivo-backup.timer\n"
              "--user daemon-reload\n");
    EXPECT_FALSE(fs::exists(service()));
    EXPECT_FALSE(fs::exists(timer()));

    // A manager that refuses the timer: its own words, status 1.
    test::ProgramResult refused =
        kivo({"schedule", "--every", "daily"}, {{"FAKE_ENABLE_FAILS", "1"}});
    // Only `enable` fails in the script; the reload before it succeeds. The message must therefore
    // name the command that failed and carry on with what it wrote to its error output.
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err,
              "Scheduling failed: 'systemctl --user enable --now kivo-backup.timer' failed: "
              "Failed to enable unit: Unit file kivo-backup.timer does not exist.\n");
}

TEST_F(Schedule, AnIntervalNotInTheListChangesNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"schedule", "--every", "monthly"},
         "--every: invalid value 'monthly': expected hourly, daily or weekly"},
        {{"schedule", "--every", "daily", "--off"},
         "--every and --off exclude each other: give one of them"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        test::ProgramResult refused = kivo(c.args);
        // Wrong usage ends with status 2, unlike the status 1 of a command that was understood but
        // failed.
        EXPECT_EQ(refused.exit_code, 2);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, c.error + "\nRun with --help for more information.\n");
        // Nothing in the setup creates this folder, so its absence shows that not even an empty
        // units folder was made.
        EXPECT_FALSE(fs::exists(m_temp / "xdg"));
    }
}

TEST_F(Schedule, TheScheduledRunTakesItsPasswordFromTheFileAndIsLoggedForStatus) {
    // The schedule has to come first, since scheduled_run() reads its command from the service
    // file.
    ASSERT_EQ(kivo({"schedule", "--every", "daily"}).exit_code, 0);
    test::ProgramResult run = scheduled_run();
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    // regex_match must cover the whole log, so exactly one line is allowed: the time, who started
    // the run, the exit status and the result. The `schedule` command itself leaves no line.
    const std::regex scheduled_ok(R"(^\S+ scheduled exit 0 keys: archived\n$)");
    EXPECT_TRUE(std::regex_match(test::read_text(log()), scheduled_ok)) << test::read_text(log());

    // The restore finds the same password in the same place.
    test::ProgramResult restore = kivo({"restore", "-r", "keys", "-d", (m_temp / "back").string()});
    EXPECT_EQ(restore.exit_code, 0) << restore.err;
    EXPECT_EQ(test::read_text(m_temp / "back" / ".env"), "KEY=1\n");

    // A run by hand is logged too, but status names the last scheduled one.
    test::ProgramResult by_hand = kivo({"run"});
    EXPECT_EQ(by_hand.exit_code, 0) << by_hand.err;
    // Without its password file the next scheduled run fails, which gives the log a last scheduled
    // line that differs from the first.
    fs::remove(home() / "secret" / "pass.txt");
    run = scheduled_run();
    EXPECT_EQ(run.exit_code, 1);
    (void)kivo({"run", "--dry-run"});  // writes nothing, the log neither

    const std::string lines = test::read_text(log());
    const std::string missing = "Backup failed: Failed to read password file '" +
                                (home() / "secret" / "pass.txt").string() +
                                "': No such file or directory (os error 2)";
    // The message becomes part of a pattern, so its special characters get a backslash: "pass.txt"
    // turns into "pass\.txt" and "(os error 2)" into "\(os error 2\)". The only group is the time
    // of the third line.
    const std::regex three(
        R"(^\S+ scheduled exit 0 keys: archived\n\S+ manual exit 0 keys: archived\n(\S+) )"
        R"(scheduled exit 1 )" +
        std::regex_replace(missing, std::regex(R"([.()'])"), R"(\$&)") + "\n$");
    // The match points into `lines` and does not copy it, so that string has to live until the
    // time is read from the match below.
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines, match, three)) << lines;

    test::ProgramResult status = kivo({"status"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    // The status shows the time of the third line exactly as logged. Neither the manual run nor
    // the earlier scheduled one may take its place.
    EXPECT_TRUE(status.out.ends_with("\n\nLast scheduled run: " + match[1].str() +
                                     ", exit status 1: " + missing + "\n"))
        << status.out;
}

// Scheduled, a run never waits for a typed password, even on a terminal.
TEST_F(Schedule, AScheduledRunNeverAsks) {
    // This config leaves out password_file. With KIVO_PASSWORD unset and the session bus out of
    // reach, no source for the password remains.
    write_config("[[repositories]]\nname = 'keys'\npath = '" + m_repo.string() +
                 "'\nencrypt = true\n");
    test::PtyOptions options;
    options.env = environment();
    // The session gives the run a terminal on which it could ask, so only --scheduled keeps it
    // from prompting.
    test::PtySession session({test::kivo_binary(), "run", "--scheduled"}, options);
    // The status is 3 where the repository could not be archived, but 1 in the tests where the run
    // ends before it gets that far.
    EXPECT_EQ(session.wait_exit(), 3) << session.output();
    EXPECT_NE(session.output().find(
                  "Error archiving 'keys': Encryption password is required for 'keys' but not "
                  "provided or stored."),
              std::string::npos)
        << session.output();
    EXPECT_EQ(session.output().find("Enter password"), std::string::npos);
}

// A run that start-up ends is logged with its line; a configured password
// file must be absolute like every configured path.
TEST_F(Schedule, ARunThatStartUpEndsIsLogged) {
    // The relative path makes the configuration itself invalid, so the run ends while loading it
    // and does not reach the repository.
    write_config("[[repositories]]\nname = 'keys'\npath = '" + m_repo.string() +
                 "'\nencrypt = true\npassword_file = 'pass.txt'\n");
    test::ProgramResult run = kivo({"run", "--scheduled"});
    EXPECT_EQ(run.exit_code, 1);
    const std::string line =
        "Error loading configuration: the password_file 'pass.txt' of "
        "repository 'keys' is not an absolute path (in '" +
        (home() / ".kivo" / "kivo.toml").string() + "')";
    EXPECT_EQ(run.err, line + "\n");
    const std::string logged = test::read_text(log());
    // The log repeats the line from the error output after the time, the kind of run and the
    // status. The start of the line varies with the time, so only its end is compared.
    EXPECT_TRUE(logged.ends_with(" scheduled exit 1 " + line + "\n")) << logged;
}

}  // namespace
}  // namespace kivo
