// Start-up through the real binary: the first-run question on a
// pseudo-terminal, configuration and catalog failures, and the reconciliation
// of configuration entries and catalog rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "db/catalog_ops.h"
#include "db/sqlite.h"
#include "support/env_guard.h"
#include "support/kivo_home.h"
#include "support/name_rule_text.h"
#include "support/pty_session.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

// Runs the kivo binary in a temporary home and compares exit code, both output streams and the
// files left behind with exact expectations. Questions are answered through a pseudo-terminal
// session, while the other runs go through the fixture's kivo() with captured streams. A test
// writes the configuration or lets kivo write it, starts the program, then reads the state back
// through saved_config() and catalog_rows(), which use the program's own parser and catalog code
// inside the test process. Where a message quotes a lower layer's error, the test first provokes
// the same error directly and builds the expected text around it. Starts within one test share a
// home, so their order matters.
std::string refusal(const std::string& name) {
    return test::name_refusal(name);
}

namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

// The raw form for captured standard output, with the blank line that ends it. The terminal test
// spells the same text out as three screen lines instead.
const char* const k_welcome =
    "Welcome to Kivo (Norrowick)!\nLet's perform the initial setup first.\n\n";
// Held without its leading mark, because the prompt shows "? " while it waits and "✔ " once it has
// been answered.
const std::string k_question =
    "Enter the absolute path for your central archive folder (somewhere safe)";
const std::string k_rejected = "✘ Please enter a valid absolute path.";

// No configuration is prepared here, so a test begins in the first-run state unless it writes
// config_file() itself.
class Startup : public test::KivoHomeTest {
  protected:
    // A file that does not parse is recorded as a failure, and an empty AppConfig lets the caller
    // carry on. EXPECT is needed because gtest's ASSERT macros only work in functions returning
    // void.
    AppConfig saved_config() {
        Result<AppConfig> parsed = parse_config(test::read_text(config_file()));
        EXPECT_TRUE(parsed.ok()) << parsed.error();
        return parsed.ok() ? parsed.value() : AppConfig{};
    }

    // Opens the catalog in the test process, so call it when no kivo run is in progress. The
    // callback drops any notice from opening. An empty result can also mean an error, which is
    // then already recorded as a test failure.
    std::vector<Repository> catalog_rows() {
        Result<Catalog> catalog = open_catalog(archive().string(), [](const std::string&) {});
        EXPECT_TRUE(catalog.ok()) << catalog.error();
        // Leaves before the dereference below, which needs an opened catalog.
        if (!catalog.ok())
            return {};
        Result<std::vector<Repository>> rows = list_repositories(*catalog);
        EXPECT_TRUE(rows.ok()) << rows.error();
        return rows.ok() ? rows.value() : std::vector<Repository>{};
    }

    // kivo on a wide pseudo-terminal, so long paths do not wrap.
    std::unique_ptr<test::PtySession> kivo_on_terminal(const std::vector<std::string>& args) {
        test::PtyOptions options;
        options.columns = 400;
        // kivo looks for .kivo/kivo.toml under HOME, so this keeps the run inside the temporary
        // home.
        options.env["HOME"] = home().string();
        // Points the session bus at an address in the temporary folder, so the run does not depend
        // on the desktop session of whoever starts the tests.
        options.env["DBUS_SESSION_BUS_ADDRESS"] = test::unreachable_bus(m_temp.path());
        std::vector<std::string> argv = {test::kivo_binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<test::PtySession>(argv, options);
    }
};

// Takes one session from refused answers to a finished setup. Using "status" as the command also
// shows that the requested command still runs once the setup is done.
TEST_F(Startup, FirstRunAsksUntilAnAbsolutePathIsGiven) {
    std::unique_ptr<test::PtySession> session = kivo_on_terminal({"status"});
    // Typing starts only after the question is on the screen, so the welcome text is complete when
    // the screen is compared.
    ASSERT_TRUE(session->wait_for_screen("somewhere safe")) << session->output();
    const Lines welcome = {"Welcome to Kivo (Norrowick)!", "Let's perform the initial setup first.",
                           ""};

    // "\r" is what the Enter key sends on a terminal. "Archive" is refused because it does not
    // start at the root.
    session->send("Archive\r");
    ASSERT_TRUE(session->wait_for_screen(k_rejected)) << session->output();
    // After a refusal the question stands there empty: the typed "Archive" is gone and the message
    // sits below it.
    Lines asked_again = welcome;
    asked_again.push_back("? " + k_question + " ›");
    asked_again.push_back(k_rejected);
    EXPECT_EQ(session->screen(), asked_again);

    // A relative path, an empty answer and a Windows drive path (not absolute
    // here) are all refused; then a deep folder that does not exist yet.
    const fs::path answer = m_temp / "deep" / "missing" / "archive";
    // Four answers go out in one burst, and the second "\r" in a row is the empty one. Each
    // refusal has to return to the question without losing the input that is already waiting, or
    // the last path would not arrive whole.
    session->send("relative/dir\r\rC:\\Archive\r" + answer.string() + "\r");
    ASSERT_EQ(session->wait_exit(), 0) << session->output();

    // The refused attempts leave no trace on the final screen. The question shrinks to one line
    // with the accepted answer, followed by the output of the status command.
    Lines finished = welcome;
    finished.push_back("✔ " + k_question + " · " + answer.string());
    finished.push_back("Initial setup completed! Settings stored.");
    finished.push_back("");
    finished.push_back("No repositories registered yet.");
    EXPECT_EQ(session->screen(), finished);

    // The path is stored exactly as typed, along with the default exclusions. The catalog file in
    // the answer's folder shows that the missing parent folders were created too.
    AppConfig config = saved_config();
    EXPECT_EQ(config.target_dir, answer.string());
    EXPECT_EQ(config.global_exclude, default_config().global_exclude);
    EXPECT_TRUE(config.repositories.empty());
    EXPECT_TRUE(fs::is_regular_file(answer / "kivo.db"));

    // The second start asks nothing.
    test::ProgramResult again = kivo({"status"});
    // This start has no terminal, so it would fail if the question came up again.
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, "No repositories registered yet.\n");
}

TEST_F(Startup, FirstRunEndsWhenTheConfigurationCannotBeSaved) {
    // A file where the configuration folder should be.
    test::write_text(home() / ".kivo", "not a folder");
    // Makes the same save in this process to learn the error text the program should print. The
    // lambda limits the changed HOME to this one call.
    Status direct = [&] {
        test::EnvGuard home_env("HOME", home().string());
        AppConfig config = default_config();
        config.target_dir = archive().string();
        return save_config(config);
    }();
    // Checked before the session starts, since direct.error() is part of the expected message
    // further down.
    ASSERT_FALSE(direct.ok());

    std::unique_ptr<test::PtySession> session = kivo_on_terminal({"status"});
    ASSERT_TRUE(session->wait_for_screen("somewhere safe")) << session->output();
    session->send(archive().string() + "\r");
    ASSERT_EQ(session->wait_exit(), 1) << session->output();
    const Lines screen = session->screen();
    // Stops here on an empty screen, because back() on an empty vector is undefined.
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen.back(), "Failed to save initial configuration: " + direct.error());
    // The failed setup leaves the blocking file as it was, and no archive folder remains for a
    // configuration that does not exist.
    EXPECT_EQ(test::read_text(home() / ".kivo"), "not a folder");
    EXPECT_FALSE(fs::exists(archive()));
}

// Ctrl-C at the first question ends the program as an interrupt would,
// nothing saved and the terminal as it was.
TEST_F(Startup, CtrlCAtTheFirstRunQuestionEndsAsAnInterrupt) {
    std::unique_ptr<test::PtySession> session = kivo_on_terminal({"status"});
    ASSERT_TRUE(session->wait_for_screen("somewhere safe")) << session->output();
    session->send("/srv");
    // Sent while "/srv" is still unconfirmed, so the key has to work in the middle of an answer
    // and not just on an empty line.
    session->send(test::keys::ctrl_c);
    // 130 is the shell convention for a program ended by SIGINT: 128 plus signal number 2.
    ASSERT_EQ(session->wait_exit(), 130) << session->output();
    // The half-typed answer stays visible on the last line, and no message of any kind follows it.
    EXPECT_EQ(session->screen().back(), "? " + k_question + " › /srv");
    EXPECT_EQ(session->output().find("Interrupted"), std::string::npos) << session->output();
    // ICANON is the terminal's line-by-line input mode. A prompt that reads single keys has to
    // switch it off, so finding it set shows the settings were put back.
    EXPECT_TRUE(session->settings().c_lflag & ICANON);
    EXPECT_FALSE(fs::exists(home() / ".kivo" / "kivo.toml"));
}

TEST_F(Startup, WithoutATerminalTheFirstRunEndsAndSavesNothing) {
    test::ProgramOptions options;
    // The input holds an answer that would be valid on a terminal, so the refusal comes from the
    // missing terminal and not from missing text.
    options.input = (archive().string() + "\n");
    options.env["DBUS_SESSION_BUS_ADDRESS"] = test::unreachable_bus(m_temp.path());
    test::ProgramResult result = test::run_kivo(home(), {"status"}, options);
    EXPECT_NE(result.exit_code, 0);
    // The welcome is printed before the prompt finds that it cannot ask, so it reaches standard
    // output even though the run fails.
    EXPECT_EQ(result.out, k_welcome);
    EXPECT_EQ(result.err,
              "Terminal error: standard input is not an interactive terminal (to set up without "
              "a prompt, run 'kivo init --archive DIR')\n");
    // Not even the configuration folder is created, so the next start is a first run again.
    EXPECT_FALSE(fs::exists(home() / ".kivo"));
    EXPECT_FALSE(fs::exists(archive()));
}

// What a script or a container does instead: standard input is no terminal.
TEST_F(Startup, InitWritesTheFirstRunConfigurationWithoutAPrompt) {
    // given is the argument as passed to init, and stored is the path expected in the
    // configuration. They differ for "~/Backups": with a home of /h the file must name /h/Backups.
    struct Case {
        std::string label;
        std::string given;
        fs::path stored;
    };
    const Case cases[] = {
        {"absolute", archive().string(), archive()},
        {"home", "~/Backups", home() / "Backups"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each round needs a fresh home, because init refuses to run when a configuration already
        // names another archive folder.
        fs::remove_all(home());
        test::ProgramResult init = kivo({"init", "--archive", c.given});
        EXPECT_EQ(init.exit_code, 0) << init.err;
        EXPECT_EQ(init.out, "Initial setup completed! Settings stored.\n\n");
        EXPECT_EQ(init.err, "");
        AppConfig config = saved_config();
        EXPECT_EQ(config.target_dir, c.stored.string());
        EXPECT_EQ(config.global_exclude, default_config().global_exclude);
        EXPECT_TRUE(config.repositories.empty());
        EXPECT_TRUE(fs::is_regular_file(c.stored / "kivo.db"));

        // Status must go straight to work after init, with no welcome. Its standard error stays
        // empty too, since init has already created the archive folder.
        test::ProgramResult status = kivo({"status"});
        EXPECT_EQ(status.exit_code, 0) << status.err;
        EXPECT_EQ(status.err, "");
        EXPECT_EQ(status.out.find("Welcome"), std::string::npos) << status.out;
    }
}

TEST_F(Startup, InitRefusesARelativeFolderAndAnExistingConfiguration) {
    test::ProgramResult relative = kivo({"init", "--archive", "Backups"});
    EXPECT_EQ(relative.exit_code, 1);
    EXPECT_EQ(relative.out, "");
    EXPECT_EQ(relative.err, "Setup failed: The archive folder 'Backups' is not an absolute path\n");
    // The relative path is refused before anything is written, so the init below still meets an
    // empty home.
    EXPECT_FALSE(fs::exists(home() / ".kivo"));

    // An ASSERT, because the second half is about a configuration that this call has to create.
    ASSERT_EQ(kivo({"init", "--archive", archive().string()}).exit_code, 0);
    // Kept to show that the refused second init changes nothing in the file. The folder it asked
    // for must not appear either.
    const std::string before = test::read_text(config_file());
    const fs::path other = m_temp / "other";
    test::ProgramResult again = kivo({"init", "--archive", other.string()});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "Setup failed: The configuration in '" + config_file().string() +
                             "' already names the archive folder '" + archive().string() +
                             "'; to use another folder, edit target_dir there\n");
    EXPECT_EQ(test::read_text(config_file()), before);
    EXPECT_FALSE(fs::exists(other));
}

TEST_F(Startup, InitWithAFolderThatCannotBeAnArchiveSavesNothing) {
    // A file at the folder's name, and a file where a folder above it should be.
    test::write_text(m_temp / "blocker", "file");
    // The first target is the file itself, the second a folder beneath it. They can fail at
    // different steps, so only the path is looked for in the message, not its full wording.
    for (const fs::path& target : {m_temp / "blocker", m_temp / "blocker" / "archive"}) {
        SCOPED_TRACE(target.string());
        test::ProgramResult init = kivo({"init", "--archive", target.string()});
        EXPECT_EQ(init.exit_code, 1);
        EXPECT_EQ(init.out, "");
        // One line, the archive folder's failure (its lock or its catalog).
        EXPECT_EQ(test::lines_of(init.err).size(), 1u) << init.err;
        EXPECT_NE(init.err.find(target.string()), std::string::npos) << init.err;
        // Saving the configuration has to come after the archive folder has proved usable. A file
        // left behind here would make the later init with another folder fail as already
        // configured.
        EXPECT_FALSE(fs::exists(config_file()));
        EXPECT_EQ(test::read_text(m_temp / "blocker"), "file");
    }
    // So a second try with a usable folder is not refused.
    test::ProgramResult usable = kivo({"init", "--archive", archive().string()});
    EXPECT_EQ(usable.exit_code, 0) << usable.err;
    EXPECT_EQ(saved_config().target_dir, archive().string());
}

TEST_F(Startup, UnparsableConfigurationEndsBeforeAnythingElse) {
    const std::string target = "target_dir = '" + archive().string() + "'\n";
    // One text for each kind of fault: a stray word that is not TOML, a missing key, and a key
    // with the wrong type.
    const std::vector<std::string> texts = {
        target + "global_exclude = []\nrepositories = []\noops\n",
        target + "global_exclude = []\n",  // no repositories
        target + "global_exclude = 'not a list'\nrepositories = []\n",
    };
    for (const std::string& text : texts) {
        test::write_text(config_file(), text);
        // The same text goes through the parser here, which supplies the line number and detail
        // that the program's message must repeat.
        Result<AppConfig> parsed = parse_config(text);
        ASSERT_FALSE(parsed.ok()) << text;
        EXPECT_TRUE(parsed.error().starts_with("TOML parse error at line ")) << parsed.error();

        test::ProgramResult result = kivo({"status"});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Error loading configuration: Failed to parse config file: " +
                                  parsed.error() + " (in '" + config_file().string() + "')\n");
        // The archive path in all three texts is usable, so its absence shows that kivo stopped at
        // the parse error before opening the archive.
        EXPECT_FALSE(fs::exists(archive()));
        // The faulty file is left for the user to correct and is not replaced by defaults.
        EXPECT_EQ(test::read_text(config_file()), text);
    }
}

TEST_F(Startup, AnUnusableArchiveFolderNamesItAndTheFileToEdit) {
    // A file where a parent folder of the archive folder should be, and a file
    // where the archive folder itself should be.
    test::write_text(m_temp / "blocker", "file");
    for (const fs::path& target : {m_temp / "blocker" / "archive", m_temp / "blocker"}) {
        SCOPED_TRACE(target.string());
        test::write_text(config_file(), "target_dir = '" + target.string() +
                                            "'\nglobal_exclude = []\nrepositories = []\n");
        // Opening the catalog directly gives the inner error text. The program adds the folder and
        // the configuration file around it, since the path came from that file and has to be
        // changed there.
        Result<Catalog> direct = open_catalog(target.string(), [](const std::string&) {});
        ASSERT_FALSE(direct.ok());

        test::ProgramResult result = kivo({"status"});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Database initialization failed: " + direct.error() +
                                  " (archive folder '" + target.string() +
                                  "'; to use another folder, edit target_dir in '" +
                                  config_file().string() + "')\n");
    }
}

TEST_F(Startup, MigrationNoticeGoesToStandardOutputOnce) {
    // A catalog from before one_way_sync existed, with one repository.
    fs::create_directories(archive());
    {
        // Uses the plain SQLite wrapper, because open_catalog() would bring the tables up to date.
        // The block closes this connection before kivo opens the same file.
        Result<SqliteConnection> old = SqliteConnection::open(
            (archive() / "kivo.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_TRUE(old.ok()) << old.error();
        // Lacks only the one_way_sync column that the notice talks about.
        ASSERT_TRUE(old->execute("CREATE TABLE repositories (id INTEGER PRIMARY KEY "
                                 "AUTOINCREMENT, name TEXT NOT NULL UNIQUE, path TEXT NOT NULL "
                                 "UNIQUE, encrypt INTEGER NOT NULL, created_at TEXT NOT NULL)")
                        .ok());
        ASSERT_TRUE(old->execute("INSERT INTO repositories (name, path, encrypt, created_at) "
                                 "VALUES ('old', '/srv/old', 1, '2024-01-01T00:00:00+00:00')")
                        .ok());
    }
    // The list of repositories is empty, so the entry found later can only have come from the
    // catalog row.
    test::write_text(config_file(), "target_dir = '" + archive().string() +
                                        "'\nglobal_exclude = []\nrepositories = []\n");

    test::ProgramResult first = kivo({"status"});
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.err, "");
    // Compares just the start of the output, because the status listing of the old repository
    // follows the notice.
    EXPECT_TRUE(
        first.out.starts_with("Database migrated: Added one_way_sync column to repositories.\n"))
        << first.out;
    // The row reached the configuration as one-way sync.
    AppConfig config = saved_config();
    ASSERT_EQ(config.repositories.size(), 1u);
    EXPECT_EQ(config.repositories[0].name, "old");
    EXPECT_TRUE(config.repositories[0].encrypt);
    // The old row had no value for this option, so true is what the migration fills in.
    EXPECT_TRUE(config.repositories[0].one_way_sync);

    // The column exists now, so nothing is left to migrate and the notice must stay away.
    test::ProgramResult second = kivo({"status"});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.out.find("Database migrated"), std::string::npos) << second.out;
}

TEST_F(Startup, AMissingArchiveFolderIsCreatedWithAWarningWhenRepositoriesWereExpected) {
    const std::string header = "target_dir = '" + archive().string() + "'\nglobal_exclude = []\n";
    const std::string warning = "Warning: The archive folder '" + archive().string() +
                                "' did not exist and was created empty; if it lives on a "
                                "removable drive, connect the drive and try again.\n";
    // The folder is missing in both cases. Only the configuration that lists a repository leads to
    // the warning, as an archive with nothing registered is expected to be empty.
    struct Case {
        std::string repositories;
        std::string err;
    };
    const Case cases[] = {
        {"repositories = []\n", ""},
        {"\n[[repositories]]\nname = 'alpha'\npath = '/srv/alpha'\nencrypt = false\n", warning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repositories);
        // Removes what the previous round created, catalog included, so that the folder is missing
        // again.
        fs::remove_all(archive());
        test::write_text(config_file(), header + c.repositories);
        test::ProgramResult status = kivo({"status"});
        // The warning does not stop the command: the folder is created and status still succeeds.
        EXPECT_EQ(status.exit_code, 0) << status.err;
        EXPECT_EQ(status.err, c.err);
        EXPECT_TRUE(fs::is_directory(archive()));
        // Only the first start finds it missing.
        test::ProgramResult again = kivo({"status"});
        EXPECT_EQ(again.err, "");
    }
}

TEST_F(Startup, ArchiveFolderAndCatalogAreCreatedOwnerOnly) {
    // Two levels are missing, so kivo has to create a parent as well. The checks below look at the
    // innermost folder and its files.
    test::write_text(config_file(), "target_dir = '" + (archive() / "deep").string() +
                                        "'\nglobal_exclude = []\nrepositories = []\n");
    test::ProgramResult status = kivo({"status"});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    // owner_all is mode 0700. The two files below must be 0600, so group and others have no access
    // to either.
    EXPECT_EQ(fs::status(archive() / "deep").permissions(), fs::perms::owner_all);
    for (const char* file : {"kivo.db", "kivo.lock"}) {
        EXPECT_EQ(fs::status(archive() / "deep" / file).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write)
            << file;
    }
}

TEST_F(Startup, ReconcilesBothWaysAndWarnsAboutRefusedNames) {
    const std::string header =
        "target_dir = '" + archive().string() + "'\nglobal_exclude = ['*.log']\n";
    // Builds one TOML entry. The values stand in single quotes, where TOML takes the text
    // literally, so they must not contain a single quote themselves.
    auto entry = [](const std::string& name, const std::string& path, bool encrypt,
                    bool one_way_sync) {
        return "\n[[repositories]]\nname = '" + name + "'\npath = '" + path +
               "'\nencrypt = " + (encrypt ? "true" : "false") +
               "\none_way_sync = " + (one_way_sync ? "true" : "false") + "\n";
    };

    // First start: the entry reaches the catalog.
    fs::create_directories(archive());
    // Encrypted and not one-way is the reverse of the entries added later, so alpha's options can
    // be recognised when they come back from the catalog.
    test::write_text(config_file(), header + entry("alpha", "/srv/alpha", true, false));
    test::ProgramResult first = kivo({"status"});
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.err, "");

    // The user drops alpha from the file and adds others, some with names the
    // catalog cannot take.
    test::write_text(config_file(), header + entry("beta", "/srv/beta", false, true) +
                                        entry("..", "/srv/dots", false, true) +
                                        entry("ALPHA", "/srv/alpha-upper", false, true) +
                                        entry("beta", "/srv/beta-two", false, true));
    test::ProgramResult second = kivo({"status"});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    // A name another entry of the file has too is named as the duplicate
    // it is; alpha's own entry came back from the catalog first.
    const std::string same_name = "' from config to DB: another entry in '" +
                                  config_file().string() + "' has the same name: ";
    // One warning for each refused entry, in file order. ".." breaks the naming rule, "ALPHA"
    // equals "alpha" when case is ignored, and the second "beta" loses to the first one in the
    // file.
    const std::string expected_warnings =
        "Warning: Failed to sync repo '..' from config to DB: " + refusal("..") + "\n" +
        "Warning: Failed to sync repo 'ALPHA" + same_name + "'alpha' with path '/srv/alpha'\n" +
        "Warning: Failed to sync repo 'beta" + same_name + "'beta' with path '/srv/beta'\n";
    EXPECT_EQ(second.err, expected_warnings);

    // alpha came back into the file with its catalog options, at the end.
    AppConfig config = saved_config();
    // The four entries of the file stay, refused ones included, and alpha is appended: 4 + 1 = 5,
    // which puts it at index 4.
    ASSERT_EQ(config.repositories.size(), 5u);
    EXPECT_EQ(config.repositories[4].name, "alpha");
    EXPECT_EQ(config.repositories[4].path, "/srv/alpha");
    EXPECT_TRUE(config.repositories[4].encrypt);
    EXPECT_FALSE(config.repositories[4].one_way_sync);
    // The refused duplicate keeps its place and its path, as kivo warns about such entries but
    // does not remove them.
    EXPECT_EQ(config.repositories[3].path, "/srv/beta-two");
    EXPECT_EQ(config.global_exclude, std::vector<std::string>{"*.log"});

    std::vector<Repository> rows = catalog_rows();
    // Of the five entries only alpha and the first beta have a row, so the refused ones left
    // nothing in the catalog.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "alpha");
    EXPECT_EQ(rows[1].name, "beta");
    EXPECT_EQ(rows[1].path, "/srv/beta");

    // Nothing is missing any more: the file is not rewritten.
    const std::string settled = test::read_text(config_file());
    // The time is compared as well as the text, because writing identical bytes again would go
    // unnoticed in the text alone.
    const fs::file_time_type settled_time = fs::last_write_time(config_file());
    test::ProgramResult third = kivo({"status"});
    EXPECT_EQ(third.exit_code, 0);
    // The refused entries are still in the file, so the same warnings return on this start.
    EXPECT_EQ(third.err, expected_warnings);
    EXPECT_EQ(test::read_text(config_file()), settled);
    EXPECT_EQ(fs::last_write_time(config_file()), settled_time);
    EXPECT_EQ(catalog_rows().size(), 2u);
}

}  // namespace
}  // namespace kivo
