// The interactive menu through the real binary on a pseudo-terminal: that the
// real terminal works (keys, drawing, the moment after a one-key answer, a lost
// terminal, Ctrl-C), the flows that need the whole program, and the end of the
// program when the terminal cannot be used. The flows' key tables run in
// process (tests/main/menu_keys_test.cpp). The tests that keep passwords talk to a real Secret
// Service: run under `dbus-run-session -- scripts/with-keyring`.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/config.h"
#include "db/catalog_ops.h"
#include "db/sqlite.h"
#include "main/repository_ops.h"
#include "platform/archive_lock.h"
#include "platform/fs.h"
#include "support/git_repo.h"
#include "support/keyring.h"
#include "support/kivo_home.h"
#include "support/pty_session.h"
#include "support/run_program.h"
#include "support/summary_lines.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
namespace keys = test::keys;
using Files = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// The title goes to standard output, the prompts do not. A session whose standard output goes to a
// file therefore never shows this text on its terminal, and choose(), which waits for it, cannot
// be used there.
constexpr std::string_view k_title = "=== Kivo - Norrowick TUI ===";
// The order must follow Item, because chosen() uses the enumerator as an index into this list. The
// number in the text is also the key that choose() types: Item::Exit is 5, finds "6. Exit" and is
// chosen with "6". List Files, number 9 in the menu, has no entry here.
const Lines k_items = {"1. Register a Repository",
                       "2. Run Backup",
                       "3. Browse & Restore archives",
                       "4. Show Status",
                       "5. Unregister a Repository",
                       "6. Exit",
                       "7. List Sessions",
                       "8. Verify Archive"};
// Values count from 0 and the menu from 1, so an enumerator put in the middle shifts the index and
// the typed key of those after it. A new one belongs in k_items at the same place.
enum class Item : size_t { Register, Backup, Restore, Status, Unregister, Exit, Sessions, Verify };

// The lists of repositories and of sessions open with nothing highlighted; the
// first Down highlights the first entry.
const std::string k_first_entry = std::string(keys::down) + keys::enter;

// Backups encrypt with a memory-hard key derivation; a generous bound keeps
// sanitizer builds from failing on a slow machine.
constexpr std::chrono::seconds k_slow_wait{60};

// What configure() needs to write one repository table. Encryption and mode are not part of it:
// configure() fixes them to unencrypted and one-way sync, and configure_one() takes them as
// arguments.
struct Entry {
    std::string name;
    fs::path path;
};

// The lines one showing of the menu leaves on the screen after a choice.
Lines chosen(Item item) {
    // The empty string is the blank line above the title. Once answered, the list shrinks to a
    // single line with a check mark, so chosen(Item::Exit) gives a blank line, the title and "✔
    // Select menu · 6. Exit".
    return {"", std::string(k_title), "✔ Select menu · " + k_items[static_cast<size_t>(item)]};
}

// `more` must not be `lines` itself: inserting a vector's own range into it is undefined. The
// tests use this to build the expected screen flow by flow, in the order the flows were run.
void append(Lines& lines, const Lines& more) {
    lines.insert(lines.end(), more.begin(), more.end());
}

// The goodbye follows the answered menu directly, with no blank line between. Tests that read the
// screen to its end append these lines last.
Lines exit_lines() {
    Lines lines = chosen(Item::Exit);
    lines.push_back("Exiting Kivo. Goodbye!");
    return lines;
}

// Counts the whole content of the files, not what a run had to copy: a second backup of an
// unchanged 15-byte file still reports 1 file and 15 bytes here while its summary says 0 B copied.
// The sizes are bytes of the strings, embedded zero bytes included.
std::string success_line(const Files& files) {
    size_t total = 0;
    for (const auto& [name, content] : files) {
        total += content.size();
    }
    return "Success: Archive successfully completed. Files backup: " +
           std::to_string(files.size()) + ", total size: " + std::to_string(total) + " bytes.";
}

// Built from the catalog row instead of fixed text, because the id and the timestamp differ from
// run to run. The timestamp is expected just as it is stored, with its fraction and offset.
std::string details_line(const ArchiveSession& session) {
    return "Latest backup details: Session ID: " + std::to_string(session.id) +
           ", Timestamp: " + session.timestamp + ", Files: " + std::to_string(session.file_count) +
           ", Size: " + std::to_string(session.total_size) + " bytes";
}

// Holds the question without its ending, since that differs by moment: " [y/N] " while it waits
// for the key, " yes" on the line that stays on the screen after the answer.
std::string removal_question(const std::string& name) {
    return "Are you sure you want to unregister '" + name +
           "'? This will DELETE ALL backup files and DB records!";
}

// Waits for the first drawing of a prompt, then types the keys: keys typed
// before a prompt is drawn would reach a terminal that is not in raw mode.
[[nodiscard]] bool answer(test::PtySession& session, std::string_view prompt,
                          std::string_view typed,
                          std::chrono::milliseconds limit = test::k_pty_wait) {
    // Flows repeat the same prompts within one session, so this relies on wait_for looking past
    // text that an earlier call has matched. Otherwise the second showing of a prompt would count
    // as drawn at once and the keys would go out too early.
    if (!session.wait_for(prompt, limit)) {
        // Nothing is typed when the prompt does not come, so a failed step leaves no stray keys
        // for whatever the program shows next.
        return false;
    }
    session.send(typed);
    return true;
}

// A prompt, and the keys typed once it is drawn.
struct Step {
    // Tests may wait for a part of the prompt; it has to be text that is not on its way from an
    // earlier step, or the keys go out before the program asks.
    std::string prompt;
    // Text prompts need their own "\r" at the end, while a y or n question takes the single key.
    std::string typed;
};

// Answers the prompts in turn; fails the test at the first that is not drawn.
void answer_all(test::PtySession& session, const std::vector<Step>& steps) {
    // A failed ASSERT leaves this function but not the test that called it. Callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE, or the test would go on driving a menu that is stuck at an
    // earlier prompt.
    for (const Step& step : steps) {
        ASSERT_TRUE(answer(session, step.prompt, step.typed)) << session.output();
    }
}

// Registration's name, folder, encryption and mode prompts with the keys
// typed at each, then the `more` that follow.
std::vector<Step> registration(std::string name, std::string folder, std::string encrypt,
                               std::string mode, const std::vector<Step>& more = {}) {
    // The steps are in the order the menu asks. `mode` as "\r" takes the highlighted first mode,
    // one-way sync. An encrypted registration goes on with the password, its confirmation and the
    // offer to store it, which callers pass as `more`.
    std::vector<Step> steps = {{"Repository name: ", std::move(name)},
                               {"Absolute source directory: ", std::move(folder)},
                               {"Encrypt this archive? [y/N] ", std::move(encrypt)},
                               {"Select Backup Mode", std::move(mode)}};
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

// Waits for the next showing of the menu and chooses the item by its number key.
[[nodiscard]] bool choose(test::PtySession& session, Item item,
                          std::chrono::milliseconds limit = test::k_pty_wait) {
    // The title has to be awaited first: "Select menu" also stands in the line an answered menu
    // leaves behind, "✔ Select menu · 2. Run Backup", so waiting for that alone could type the
    // number into the flow that is still running. `limit` covers this wait because the title comes
    // after the work of the flow before it.
    if (!session.wait_for(k_title, limit)) {
        return false;
    }
    // The prompt follows the title without work in between, so the default limit is enough here.
    // Item::Register is 0 and is typed as "1".
    return answer(session, "Select menu", std::to_string(static_cast<size_t>(item) + 1));
}

// The summary lines carry elapsed times: " in *" stands for the time, so the
// rest of each line is compared exactly.
Lines timeless(Lines lines) {
    // `lines` is a copy, so the caller's screen stays as it was. The cut is at the last " in " of
    // the line, the one before the time: "  26 B restored in 4 ms" becomes "  26 B restored in *".
    // Lines that are no summary lines, error texts and paths among them, pass through untouched.
    for (std::string& line : lines) {
        if (test::is_summary_line(line)) {
            line = line.substr(0, line.rfind(" in ")) + " in *";
        }
    }
    return lines;
}

// Fixture for driving the menu. A test prepares source folders and a config, starts the program on
// a pseudo-terminal, answers prompts by waiting for each, and waits for the exit. It then compares
// the screen and looks at the config, the catalog and the archive folder directly, so that what
// the menu claims is checked against what it did.
class Menu : public test::KivoHomeTest {
  protected:
    // Writes the whole config anew from the head and one table for each entry. The order of the
    // entries matters to the tests, which pick repositories from the menu's lists by counting Down
    // keys.
    void configure(const std::vector<Entry>& entries) {
        std::string text = test::config_head(archive());
        // With no entries there is no table to write, so the list is written out as empty.
        // Registration tests start from this state.
        if (entries.empty()) {
            text += "repositories = []\n";
        }
        for (const Entry& entry : entries) {
            // The two flags are encrypt and one_way_sync, so these repositories are stored as
            // plain copies that a test can compare in the archive folder itself.
            text += test::repository_table(entry.name, entry.path, false, true);
        }
        test::write_text(config_file(), text);
        // The archive folder exists, as it does after the first run.
        fs::create_directories(archive());
    }

    // One repository with the given settings.
    void configure_one(const std::string& name, const fs::path& path, bool encrypt,
                       bool one_way_sync) {
        // This call is for the archive folder that it creates. The config text it writes, with an
        // empty list, is then written anew with the one table.
        configure({});
        test::write_text(config_file(),
                         test::config_head(archive()) +
                             test::repository_table(name, path, encrypt, one_way_sync));
    }

    // A git working tree with a tracked README.md and the given local-only files.
    fs::path make_repo(const std::string& name, const Files& local_files) {
        // Gives back the path to put into the config and to expect on the screen. Tests that
        // change or remove the source folder later do so through this path.
        fs::path folder = m_temp / "src" / name;
        test::git_init(folder);
        test::write_text(folder / "README.md", "tracked\n");
        // README.md is committed, so a backup leaves it out: the expected counts and sizes in the
        // tests cover the files of `local_files` alone.
        test::git_commit(folder, {"README.md"});
        // These files are not committed, which is what makes them the content of a backup. An
        // empty map gives a repository with nothing to copy.
        for (const auto& [relative, content] : local_files) {
            test::write_text(folder / relative, content);
        }
        // The temporary folder may be reached through a symbolic link, and the tests compare
        // printed paths exactly. canonical() needs an existing folder, so it comes after git_init.
        // On failure the expectation fails and an empty path is returned.
        std::error_code ec;
        fs::path canonical = fs::canonical(folder, ec);
        EXPECT_FALSE(ec) << ec.message();
        return canonical;
    }

    // kivo without a subcommand on a terminal large enough that nothing wraps
    // or scrolls away. Without `keyring` the session bus does not exist, so no
    // password is found or kept. With `stdout_file` standard output goes there
    // and only standard error reaches the terminal. `kivo_password` is the
    // value of KIVO_PASSWORD, unset by default.
    std::unique_ptr<test::PtySession> start(bool keyring = false,
                                            const std::optional<fs::path>& stdout_file = {},
                                            const std::optional<std::string>& kivo_password = {}) {
        test::PtyOptions options;
        options.rows = 120;
        options.columns = 200;
        options.env["HOME"] = home().string();
        // Handed on even when empty, which means unset. A set KIVO_PASSWORD takes the place of the
        // password prompts, and several tests wait for those prompts.
        options.env["KIVO_PASSWORD"] = kivo_password;
        // Tests that pass `keyring` use the session bus of their environment and call
        // require_private_keyring() first.
        if (!keyring) {
            options.env["DBUS_SESSION_BUS_ADDRESS"] = test::unreachable_bus(m_temp.path());
        }
        std::vector<std::string> argv = {test::kivo_binary()};
        if (stdout_file) {
            // The shell takes the two arguments after the script as $0 and $1, and the quotes keep
            // paths with spaces whole. exec replaces the shell with kivo, so the exit status the
            // session sees is that of the program itself.
            argv = {"/bin/sh", "-c", "exec \"$0\" > \"$1\"", test::kivo_binary(),
                    stdout_file->string()};
        }
        return std::make_unique<test::PtySession>(argv, options);
    }

    Result<Catalog> open() {
        // The catalog is opened anew for each look and closed when the helper returns. Some tests
        // do this while the menu is still running. The text the callback receives is dropped.
        return open_catalog(archive().string(), [](const std::string&) {});
    }

    // An error is recorded as a failed expectation and gives an empty list, so a test that expects
    // no rows still fails when the catalog could not be read.
    std::vector<Repository> catalog_rows() {
        Result<Catalog> catalog = open();
        EXPECT_TRUE(catalog.ok()) << catalog.error();
        // EXPECT_TRUE does not stop the function, so this return keeps `*catalog` from being used
        // without a value.
        if (!catalog.ok())
            return {};
        Result<std::vector<Repository>> rows = list_repositories(*catalog);
        EXPECT_TRUE(rows.ok()) << rows.error();
        return rows.ok() ? rows.value() : std::vector<Repository>{};
    }

    // The newest session of the repository called `name`, or none.
    std::optional<ArchiveSession> latest_session(const std::string& name) {
        // Two kinds of nothing are kept apart: a repository with a row but no session gives an
        // empty optional and no failure, while a name without a row also fails the test. Expecting
        // no session for a name therefore also proves that the catalog knows the repository.
        Result<Catalog> catalog = open();
        EXPECT_TRUE(catalog.ok()) << catalog.error();
        if (!catalog.ok())
            return std::nullopt;
        Result<std::vector<Repository>> rows = list_repositories(*catalog);
        EXPECT_TRUE(rows.ok()) << rows.error();
        // The conditional yields a temporary vector, which the range-for keeps alive until the
        // loop ends. When the rows could not be read it is empty, and the loop falls through to
        // the failure below.
        for (const Repository& row : rows.ok() ? rows.value() : std::vector<Repository>{}) {
            if (row.name == name) {
                Result<std::optional<ArchiveSession>> latest =
                    latest_archive_session(*catalog, row.id);
                EXPECT_TRUE(latest.ok()) << latest.error();
                return latest.ok() ? latest.value() : std::nullopt;
            }
        }
        ADD_FAILURE() << "no repository " << name;
        return std::nullopt;
    }

    // Gives the newest session of the repository called `name` the stored
    // timestamp text `text`.
    void set_latest_timestamp(const std::string& name, const std::string& text) {
        // latest_session() opens and closes a catalog of its own before this function opens the
        // one it writes through.
        const std::optional<ArchiveSession> latest = latest_session(name);
        ASSERT_TRUE(latest.has_value()) << name;
        Result<Catalog> catalog = open();
        ASSERT_TRUE(catalog.ok()) << catalog.error();
        // `text` is put between single quotes in the statement, so it must contain none. The id
        // limits the change to the newest session and leaves older ones alone.
        Status set = catalog->connection().execute("UPDATE archives SET timestamp = '" + text +
                                                   "' WHERE id = " + std::to_string(latest->id));
        // This and the other assertions leave only this function, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(set.ok()) << set.error();
    }

    std::vector<std::string> config_names() {
        // Goes through the program's own parser, so a config the menu has rewritten must also
        // still be readable. A parse error fails the test and gives an empty list.
        Result<AppConfig> config = parse_config(test::read_text(config_file()));
        EXPECT_TRUE(config.ok()) << config.error();
        std::vector<std::string> names;
        for (const RepositoryConfig& entry :
             config.ok() ? config->repositories : std::vector<RepositoryConfig>{}) {
            names.push_back(entry.name);
        }
        return names;
    }

    // Checks the files that are named and does not notice others in the folder. The contents are
    // compared as they lie on disk, so in the archive folder this works for unencrypted
    // repositories.
    void expect_files(const fs::path& folder, const Files& files) {
        for (const auto& [relative, content] : files) {
            EXPECT_EQ(test::read_text(folder / relative), content) << (folder / relative);
        }
    }
};

// Three repositories show three outcomes of one backup: alpha is chosen and fails, beta is chosen
// and must still be archived after it, gamma is not chosen and must stay untouched.
TEST_F(Menu, BackupReportsAFailedRepositoryAndArchivesTheNext) {
    // The explicit length 3 is needed because the string starts with a zero byte, where a plain
    // literal would end and give an empty file. Together the files hold 10 + 3 = 13 bytes, the
    // number in the summary and in the progress line.
    const Files beta_files = {{".env", "TOKEN=abc\n"},
                              {"data/blob.bin", std::string("\0\xff\x01", 3)}};
    const fs::path alpha = make_repo("alpha", {{".env", "A=1\n"}});
    const fs::path beta = make_repo("beta", beta_files);
    const fs::path gamma = make_repo("gamma", {{".env", "G=1\n"}});
    configure({{"alpha", alpha}, {"beta", beta}, {"gamma", gamma}});
    std::error_code ec;
    // Removed after make_repo() has returned, as the path had to exist to be resolved and is still
    // what the config names.
    fs::remove_all(alpha, ec);
    ASSERT_FALSE(ec) << ec.message();

    // Standard output goes to a file: the terminal shows the prompts and the
    // error lines, which belong on standard error.
    const fs::path out_file = m_temp / "stdout.txt";
    std::unique_ptr<test::PtySession> session = start(false, out_file);
    // choose() would wait in vain for the title here, so the arrow keys choose. One Down is enough
    // for item 2, because the menu, unlike the lists of repositories, opens with its first item
    // highlighted.
    ASSERT_TRUE(answer(*session, "Select menu", std::string(keys::down) + keys::enter))
        << session->output();
    // alpha and beta marked; gamma left out.
    ASSERT_TRUE(answer(*session, "Select repositories to backup",
                       std::string(keys::space) + keys::down + keys::space + keys::enter))
        << session->output();
    // Besides checking the error, this moves past the line of the answered menu, which also
    // contains "Select menu". The next wait for that text then finds the new showing, after beta
    // has been archived.
    ASSERT_TRUE(session->wait_for("Error: ")) << session->output();
    // The first Up highlights the last item; four more reach Exit.
    ASSERT_TRUE(answer(*session, "Select menu",
                       std::string(keys::up) + keys::up + keys::up + keys::up + keys::up +
                           keys::enter,
                       k_slow_wait))
        << session->output();
    ASSERT_EQ(session->wait_exit(), 0) << session->output();

    const std::string error_line =
        "Error: Repository source path '" + alpha.string() + "' does not exist";
    // No title and no success line may appear on the terminal: they belong in the file. The chosen
    // repositories are joined with a comma in the one line the list leaves.
    EXPECT_EQ(session->screen(),
              (Lines{"✔ Select menu · 2. Run Backup",
                     "✔ Select repositories to backup (Space to select, Enter to confirm) · "
                     "alpha, beta",
                     error_line, "✔ Select menu · 6. Exit"}));
    // alpha has its heading but nothing below it, since its error went to the terminal. beta's
    // heading, success and summary follow, then the second showing of the menu.
    EXPECT_EQ(
        timeless(test::lines_of(test::read_text(out_file))),
        (Lines{"", std::string(k_title), "", "Archiving repository: alpha (" + alpha.string() + ")",
               "", "Archiving repository: beta (" + beta.string() + ")", success_line(beta_files),
               "  2 new, 0 changed, 0 unchanged, 0 removed; 13 B copied of 13 B in *", "",
               std::string(k_title), "Exiting Kivo. Goodbye!"}));

    // The progress line was drawn on the terminal's error stream and wiped.
    EXPECT_NE(session->output().find("beta: 2/2 files, 13 B of 13 B, "), std::string::npos)
        << session->output();
    expect_files(archive() / "beta", beta_files);
    // The failed repository must not leave even an empty folder behind.
    EXPECT_FALSE(fs::exists(archive() / "alpha"));
    EXPECT_FALSE(fs::exists(archive() / "gamma"));
    // Also shows that gamma has a row in the catalog although it was not backed up, as
    // latest_session() fails for an unknown name.
    EXPECT_FALSE(latest_session("gamma").has_value());
}

TEST_F(Menu, RestoresTheLatestSessionAndShowsStatus) {
    // The key file is 13 characters of text, a zero byte, \xfe and a newline: 16 bytes, given as
    // the length so the zero does not end it. With the 10 bytes of .env this makes the 26 bytes
    // expected below.
    const Files beta_files = {{".env", "TOKEN=abc\n"},
                              {"keys/dev.pem", std::string("-----KEY-----\0\xfe\n", 16)}};
    // alpha has no local files and is not backed up, so the status has a repository to show with
    // "Last Backup: Never".
    const fs::path alpha = make_repo("alpha", {});
    const fs::path beta = make_repo("beta", beta_files);
    configure({{"alpha", alpha}, {"beta", beta}});
    // Two sessions; the restore takes the second, with the changed content.
    test::write_text(beta / ".env", "TOKEN=old\n");
    // "TOKEN=old\n" is as long as the later content, 10 bytes, so the printed sizes cannot tell
    // the two sessions apart. The comparison of the restored contents at the end does.
    test::ProgramResult first = kivo({"run", "--repo", "beta"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    test::write_text(beta / ".env", beta_files.at(".env"));
    test::ProgramResult second = kivo({"run", "--repo", "beta"});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    // A text written in another zone than this machine's: the details show
    // it as stored, the status in its own offset without the fraction.
    ASSERT_NO_FATAL_FAILURE(set_latest_timestamp("beta", "2026-03-04T05:06:07.123456789+02:00"));
    const std::optional<ArchiveSession> latest = latest_session("beta");
    ASSERT_TRUE(latest.has_value());

    // Neither folder of this path exists yet, so the restore has to create both.
    const fs::path dest = m_temp / "restored" / "deep";
    std::unique_ptr<test::PtySession> session = start();
    ASSERT_TRUE(choose(*session, Item::Restore)) << session->output();
    // Nothing is highlighted: Enter, Esc and q do nothing; the first Down
    // highlights alpha, the second beta.
    ASSERT_TRUE(
        answer(*session, "Select repository to restore",
               std::string(keys::enter) + keys::esc + "q" + keys::down + keys::down + keys::enter))
        << session->output();
    ASSERT_TRUE(answer(*session, "Enter restore destination directory: ", dest.string() + "\r"))
        << session->output();
    // choose() waits for the title, which comes after the restore has ended.
    ASSERT_TRUE(choose(*session, Item::Status)) << session->output();
    ASSERT_TRUE(choose(*session, Item::Exit)) << session->output();
    ASSERT_EQ(session->wait_exit(), 0) << session->output();

    Lines expected = chosen(Item::Restore);
    append(expected, {"✔ Select repository to restore · beta",
                      "Latest backup details: Session ID: " + std::to_string(latest->id) +
                          ", Timestamp: 2026-03-04T05:06:07.123456789+02:00, Files: 2, Size: 26 "
                          "bytes",
                      "Enter restore destination directory: " + dest.string(),
                      "Success: Successfully restored 2 files to '" + dest.string() + "'.",
                      "  26 B restored in *"});
    append(expected, chosen(Item::Status));
    // alpha has no Git line, beta does. Its one unpushed commit is the one make_repo() made, in a
    // repository without a remote. The output of git is cut to seven characters, which drops the
    // newline at its end.
    append(expected,
           {"Registered Repositories Status", "", "  Project    : alpha",
            "  Path       : " + alpha.string(), "  Encrypted  : false",
            "  Mode       : One-way Sync", "  Last Backup: Never", "", "  Project    : beta",
            "  Path       : " + beta.string(), "  Encrypted  : false",
            "  Mode       : One-way Sync", "  Last Backup: 2026-03-04T05:06:07+02:00",
            "  Git        : main at " +
                test::git(beta, {"rev-parse", "--short=7", "HEAD"}).substr(0, 7) +
                ", 1 unpushed commit, 1 branch not pushed",
            ""});
    append(expected, exit_lines());
    EXPECT_EQ(timeless(session->screen()), expected);
    // The progress line is wiped when the work is done, so it is not on the final screen and has
    // to be looked for in the raw output.
    EXPECT_NE(session->output().find("beta: 2/2 files, 26 B of 26 B, "), std::string::npos)
        << session->output();
    expect_files(dest, beta_files);
}

// Esc at the password a backup, a restore or a verification asks for, or at
// the restore's destination, goes back to the menu having done nothing.
TEST_F(Menu, EscAtAPasswordOrADestinationGoesBackAndRecordsNothing) {
    // The password is given to the first run through its environment and is not stored, as there
    // is no session bus. The menu started below gets neither, so it has to ask.
    const std::string password = "only in the environment";
    const fs::path vault = make_repo("vault", {{".env", "API_KEY=s3cr3t\n"}});
    // Encrypted, and in snapshot mode.
    configure_one("vault", vault, true, false);
    test::ProgramOptions with_password;
    with_password.env["DBUS_SESSION_BUS_ADDRESS"] = test::unreachable_bus(m_temp.path());
    with_password.env["KIVO_PASSWORD"] = password;
    test::ProgramResult ran = test::run_kivo(home(), {"run"}, with_password);
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    // The reference for the end of the test: a cancelled backup must leave this session the
    // newest.
    const std::optional<ArchiveSession> latest = latest_session("vault");
    ASSERT_TRUE(latest.has_value());
    // A change the backup would have archived.
    test::write_text(vault / ".env", "API_KEY=changed\n");
    const fs::path dest = m_temp / "restored";
    // A std::string, so that it can be joined to the literals typed before it below.
    const std::string esc = keys::esc;

    std::unique_ptr<test::PtySession> session = start();
    ASSERT_TRUE(choose(*session, Item::Backup)) << session->output();
    // In this list Space marks the first entry without a Down before it, unlike the lists that
    // choose one repository, where nothing is highlighted at first.
    ASSERT_TRUE(
        answer(*session, "Select repositories to backup", std::string(keys::space) + keys::enter))
        << session->output();
    // Esc comes after some typed text, so it must drop a half-typed answer as well as an empty
    // one.
    ASSERT_TRUE(answer(*session, "Enter password for 'vault': ", "typed" + esc))
        << session->output();
    ASSERT_TRUE(session->wait_for("Backup cancelled.")) << session->output();

    ASSERT_TRUE(choose(*session, Item::Restore)) << session->output();
    ASSERT_TRUE(answer(*session, "Select repository to restore", k_first_entry))
        << session->output();
    // The first restore is left at the destination, the second further on, at the password. Both
    // must end with the same message.
    ASSERT_TRUE(answer(*session, "Enter restore destination directory: ", "/tm" + esc))
        << session->output();
    ASSERT_TRUE(session->wait_for("Restore cancelled.")) << session->output();

    ASSERT_TRUE(choose(*session, Item::Restore)) << session->output();
    ASSERT_NO_FATAL_FAILURE(
        answer_all(*session, {{"Select repository to restore", k_first_entry},
                              {"Enter restore destination directory: ", dest.string() + "\r"},
                              {"Enter decryption password for 'vault': ", esc}}));
    ASSERT_TRUE(session->wait_for("Restore cancelled.")) << session->output();

    // Without a password the verification first asks whether one will be typed. The answer is yes,
    // so that Esc meets the password prompt behind it.
    ASSERT_TRUE(choose(*session, Item::Verify)) << session->output();
    ASSERT_NO_FATAL_FAILURE(
        answer_all(*session, {{"Select repository to verify", k_first_entry},
                              {"Enter it to check the contents too? [Y/n] ", "y"},
                              {"Enter decryption password for 'vault': ", "x" + esc}}));
    ASSERT_TRUE(session->wait_for("Verification cancelled.")) << session->output();
    ASSERT_TRUE(choose(*session, Item::Exit)) << session->output();
    ASSERT_EQ(session->wait_exit(), 0) << session->output();

    // A prompt left with Esc leaves no line of its own: neither the password prompts nor the
    // half-typed destination appear below. Prompts that were answered before it do.
    Lines expected = chosen(Item::Backup);
    append(expected,
           {"✔ Select repositories to backup (Space to select, Enter to confirm) · vault", "",
            "Archiving repository: vault (" + vault.string() + ")", "Backup cancelled."});
    append(expected, chosen(Item::Restore));
    append(expected,
           {"✔ Select repository to restore · vault", details_line(*latest), "Restore cancelled."});
    append(expected, chosen(Item::Restore));
    append(expected,
           {"✔ Select repository to restore · vault", details_line(*latest),
            "Enter restore destination directory: " + dest.string(), "Restore cancelled."});
    append(expected, chosen(Item::Verify));
    append(expected, {"✔ Select repository to verify · vault",
                      "No password stored for 'vault'. Enter it to check the contents too? yes",
                      "Verification cancelled."});
    append(expected, exit_lines());
    // Compared without timeless(), since no flow got as far as a summary line with a time.
    EXPECT_EQ(session->screen(), expected);

    // The source file was changed after the first run, so a backup that went ahead would have
    // recorded a newer session.
    EXPECT_EQ(latest_session("vault")->id, latest->id);
    // The second restore was given this destination in full, yet it must not be created before the
    // password is known.
    EXPECT_FALSE(fs::exists(dest));
}

// The habit of confirming a y or n with Enter: that Enter chooses nothing in
// the list that follows inside the flow, nor in the menu shown after it.
TEST_F(Menu, AnEnterRightAfterAOneKeyAnswerChoosesNothing) {
    const fs::path notes = make_repo("notes", {});
    // The config starts empty, so the repository registered here is the one entry in the list to
    // unregister from.
    configure({});
    std::unique_ptr<test::PtySession> session = start();
    ASSERT_TRUE(choose(*session, Item::Register)) << session->output();
    // "y\r" is sent in one go, so the Enter arrives right behind the answer, as from a quick hand.
    // The list of modes comes next and must not take it.
    ASSERT_NO_FATAL_FAILURE(
        answer_all(*session, {{"Repository name: ", "notes\r"},
                              {"Absolute source directory: ", notes.string() + "\r"},
                              {"Encrypt this archive? [y/N] ", "y\r"}}));
    // The list waits for a key of its own: the second item, not the highlighted first.
    ASSERT_NO_FATAL_FAILURE(
        answer_all(*session, {{"Select Backup Mode", std::string(keys::down) + keys::enter},
                              {"Enter encryption password: ", "pw\r"},
                              {"Confirm password: ", "pw\r"},
                              {"Store password securely in OS Keyring? [Y/n] ", "n\r"}}));
    ASSERT_TRUE(session->wait_for("successfully registered.")) << session->output();
    // The menu's first item is highlighted: had the Enter reached it, this
    // number would be typed into the registration's first question.
    ASSERT_TRUE(choose(*session, Item::Unregister)) << session->output();
    ASSERT_TRUE(answer(*session, "Select repository to unregister", k_first_entry))
        << session->output();
    // The same habit with "\n" in place of "\r": both count as Enter here, and neither may choose
    // an item in the menu that follows.
    ASSERT_TRUE(answer(*session, removal_question("notes") + " [y/N] ", "y\n"))
        << session->output();
    ASSERT_TRUE(session->wait_for("Successfully unregistered 'notes'.")) << session->output();
    ASSERT_TRUE(choose(*session, Item::Exit)) << session->output();
    ASSERT_EQ(session->wait_exit(), 0) << session->output();

    const Lines shown = session->screen();
    // This local hides the function registration() for the rest of the test.
    Lines registration = chosen(Item::Register);
    append(registration,
           {"Repository name: notes", "Absolute source directory: " + notes.string(),
            "Encrypt this archive? yes", "✔ Select Backup Mode · 2. Snapshot (Keep history)",
            "Enter encryption password:", "Confirm password:",
            "Store password securely in OS Keyring? no",
            "Warning: AES-256 encryption is enabled, but no keyring password was saved.",
            "Repository 'notes' successfully registered."});
    append(registration, chosen(Item::Unregister));
    append(registration,
           {"✔ Select repository to unregister · notes", removal_question("notes") + " yes"});
    // Guards the iterator arithmetic below: a screen shorter than the expected part would make the
    // range run past its end.
    ASSERT_GE(shown.size(), registration.size());
    EXPECT_EQ(
        Lines(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(registration.size())),
        registration);
    Lines ending = {"Successfully unregistered 'notes'."};
    append(ending, exit_lines());
    // Only the beginning and the ending of the screen are compared. The lines that the removal
    // prints between them are spelled out in the test with the stored password.
    ASSERT_GE(shown.size(), ending.size());
    EXPECT_EQ(Lines(shown.end() - static_cast<std::ptrdiff_t>(ending.size()), shown.end()), ending);
    EXPECT_TRUE(config_names().empty());
    EXPECT_TRUE(catalog_rows().empty());
}

TEST_F(Menu, WritingFlowsWaitForTheArchiveFolderWhileStatusDoesNot) {
    const fs::path alpha = make_repo("alpha", {});
    configure({{"alpha", alpha}});
    ASSERT_EQ(kivo({"status"}).exit_code, 0);
    // An optional, so that the lock can be given back in the middle of the test with reset().
    std::optional<ArchiveLock> held;
    {
        Result<ArchiveLock> lock = ArchiveLock::acquire(archive());
        ASSERT_TRUE(lock.ok()) << lock.error();
        // The lock is moved out of the Result, which ends with this block, so that it stays held
        // while the menu runs.
        held.emplace(std::move(lock).value());
    }
    // The test process itself holds the lock, so the message must name its pid.
    const std::string busy = "Error: Another kivo process (pid " + std::to_string(process_id()) +
                             ") is working on the archive folder '" + archive().string() +
                             "'; try again when it has finished.";

    std::unique_ptr<test::PtySession> session = start();
    // No repository is picked here: the refusal comes right after the choice, before a flow asks
    // its first question. The menu is then shown again, where the next choose() finds it.
    for (Item item : {Item::Register, Item::Backup, Item::Restore, Item::Unregister}) {
        ASSERT_TRUE(choose(*session, item)) << session->output();
        ASSERT_TRUE(session->wait_for(busy)) << session->output();
    }
    // Chosen while the lock is still held, to show that reading the status does not need it.
    ASSERT_TRUE(choose(*session, Item::Status)) << session->output();
    ASSERT_TRUE(session->wait_for("Registered Repositories Status")) << session->output();
    // Once the other process is gone, the same flow goes ahead.
    held.reset();
    ASSERT_TRUE(choose(*session, Item::Unregister)) << session->output();
    ASSERT_TRUE(answer(*session, "Select repository to unregister", k_first_entry))
        << session->output();
    ASSERT_TRUE(answer(*session, removal_question("alpha"), "y")) << session->output();
    ASSERT_TRUE(session->wait_for("Successfully unregistered 'alpha'.")) << session->output();
    ASSERT_TRUE(choose(*session, Item::Exit)) << session->output();
    ASSERT_EQ(session->wait_exit(), 0) << session->output();
    EXPECT_TRUE(catalog_rows().empty());
}

TEST_F(Menu, WithoutATerminalTheMenuEndsAndChangesNothing) {
    configure({{"alpha", make_repo("alpha", {{".env", "A=1\n"}})}});
    // The config is read after this first start, so the comparison below covers what the menu does
    // and not what a first start may write.
    test::ProgramResult bootstrap = kivo({"status"});
    ASSERT_EQ(bootstrap.exit_code, 0) << bootstrap.err;
    const std::string config_before = test::read_text(config_file());

    test::ProgramOptions options;
    options.input = "\x1b[B\r \r";  // Run Backup, alpha marked, if it were a terminal
    options.env["DBUS_SESSION_BUS_ADDRESS"] = test::unreachable_bus(m_temp.path());
    // No arguments means the menu. The input is not a terminal, so the keys must go unread.
    test::ProgramResult result = test::run_kivo(home(), {}, options);
    EXPECT_EQ(result.exit_code, 1);
    // The title is printed before the terminal is found missing, and nothing follows it on
    // standard output.
    EXPECT_EQ(result.out, "\n" + std::string(k_title) + "\n");
    EXPECT_EQ(result.err, "Terminal error: standard input is not an interactive terminal\n");
    EXPECT_EQ(test::read_text(config_file()), config_before);
    EXPECT_FALSE(fs::exists(archive() / "alpha"));
    EXPECT_FALSE(latest_session("alpha").has_value());
}

TEST_F(Menu, ATerminalLostDuringAFlowEndsTheProgramBeforeTheFlowActs) {
    const Files files = {{".env", "A=1\n"}};
    configure({{"alpha", make_repo("alpha", files)}});
    // There must be an archive first, so that an unregistration that went ahead would have
    // something to delete.
    test::ProgramResult ran = kivo({"run"});
    ASSERT_EQ(ran.exit_code, 0) << ran.err;

    std::unique_ptr<test::PtySession> session = start();
    ASSERT_TRUE(choose(*session, Item::Unregister)) << session->output();
    ASSERT_TRUE(answer(*session, "Select repository to unregister", k_first_entry))
        << session->output();
    ASSERT_TRUE(session->wait_for(removal_question("alpha"))) << session->output();
    // The question is on the screen and unanswered. Losing the terminal now must not count as a
    // yes.
    session->hang_up();
    const int status = session->wait_exit();
    // A process's exit status lies between 0 and 255, so -1 cannot be one and is ruled out
    // separately.
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1);

    // An unregistration would touch the config, the catalog and the copies, so the three are
    // checked one by one.
    EXPECT_EQ(config_names(), std::vector<std::string>{"alpha"});
    EXPECT_EQ(catalog_rows().size(), 1u);
    expect_files(archive() / "alpha", files);
}

// Ctrl-C inside a flow ends the program as an interrupt would: the flow does
// nothing more, the menu is not shown again, and the terminal is as it was.
TEST_F(Menu, CtrlCInAFlowEndsTheProgramAsAnInterrupt) {
    const Files files = {{".env", "A=1\n"}};
    configure({{"alpha", make_repo("alpha", files)}});
    test::ProgramResult ran = kivo({"run"});
    ASSERT_EQ(ran.exit_code, 0) << ran.err;

    std::unique_ptr<test::PtySession> session = start();
    ASSERT_TRUE(choose(*session, Item::Unregister)) << session->output();
    ASSERT_TRUE(answer(*session, "Select repository to unregister", k_first_entry))
        << session->output();
    ASSERT_TRUE(session->wait_for(removal_question("alpha"))) << session->output();
    session->send(keys::ctrl_c);
    // 130 is 128 plus 2, the number of SIGINT: the status a shell reports for a program ended by
    // an interrupt.
    EXPECT_EQ(session->wait_exit(), 130) << session->output();
    // The unanswered question is the last line, so neither a result nor another menu came after
    // it. Screen lines carry no trailing spaces, hence "[y/N]" without the one the prompt ends
    // with.
    EXPECT_EQ(session->screen().back(), removal_question("alpha") + " [y/N]");
    // Raw mode switches echo off. It must be on again, or the user's shell would not show what is
    // typed.
    EXPECT_TRUE(session->settings().c_lflag & ECHO);

    EXPECT_EQ(config_names(), std::vector<std::string>{"alpha"});
    EXPECT_EQ(catalog_rows().size(), 1u);
    expect_files(archive() / "alpha", files);
}

TEST_F(Menu, EncryptedRepositoryWithStoredPasswordAsksNothing) {
    // Has to come first, because the test stores and deletes a password in a real Secret Service.
    ASSERT_NO_FATAL_FAILURE(test::require_private_keyring());
    // Differs from the folder's name, "vault", which shows that the secret and the archive folder
    // go by the repository's name. The other keyring test uses another name, so the two do not
    // share a stored entry.
    const std::string name = "menu-stored-vault";
    // Contains a two-byte UTF-8 character and a space, which must survive the typing, the keyring
    // and the decryption unchanged.
    const std::string password = "p\xC3\xA4ss w0rd";
    // 15 bytes and 16 bytes, the 31 B of the summaries below.
    const Files files = {{".env", "API_KEY=s3cr3t\n"},
                         {"keys/dev.pem", std::string("-----KEY-----\0\x80\n", 16)}};
    const fs::path vault = make_repo("vault", files);
    configure({});
    const fs::path dest = m_temp / "restored";

    std::unique_ptr<test::PtySession> session = start(true);
    ASSERT_TRUE(choose(*session, Item::Register)) << session->output();
    ASSERT_NO_FATAL_FAILURE(answer_all(
        *session, registration(name + "\r", vault.string() + "\r", "y", "\r",
                               {{"Enter encryption password: ", password + "\r"},
                                {"Confirm password: ", password + "\r"},
                                {"Store password securely in OS Keyring? [Y/n] ", "y"}})));

    ASSERT_TRUE(choose(*session, Item::Backup)) << session->output();
    ASSERT_TRUE(
        answer(*session, "Select repositories to backup", std::string(keys::space) + keys::enter))
        << session->output();
    ASSERT_TRUE(session->wait_for("Success: ", k_slow_wait)) << session->output();
    // Read now, because the test goes on to unregister the repository and its sessions are gone by
    // the end. The restore's details line needs the id and timestamp.
    const std::optional<ArchiveSession> latest = latest_session(name);
    ASSERT_TRUE(latest.has_value());

    ASSERT_TRUE(choose(*session, Item::Restore)) << session->output();
    ASSERT_TRUE(answer(*session, "Select repository to restore", k_first_entry))
        << session->output();
    ASSERT_TRUE(answer(*session, "Enter restore destination directory: ", dest.string() + "\r"))
        << session->output();

    // The longer limit is for the restore before it, which has to derive the key and decrypt
    // before the menu comes back.
    ASSERT_TRUE(choose(*session, Item::Unregister, k_slow_wait)) << session->output();
    ASSERT_TRUE(answer(*session, "Select repository to unregister", k_first_entry))
        << session->output();
    ASSERT_TRUE(answer(*session, removal_question(name) + " [y/N] ", "y")) << session->output();
    ASSERT_TRUE(choose(*session, Item::Exit)) << session->output();
    ASSERT_EQ(session->wait_exit(), 0) << session->output();

    Lines expected = chosen(Item::Register);
    append(expected, {"Repository name: " + name, "Absolute source directory: " + vault.string(),
                      "Encrypt this archive? yes",
                      "✔ Select Backup Mode · 1. One-way Sync (Reflect local deletions - Default)",
                      "Enter encryption password:", "Confirm password:",
                      "Store password securely in OS Keyring? yes",
                      "Encryption password successfully stored in OS Keyring.",
                      "Repository '" + name + "' successfully registered."});
    // No password line stands between the heading and the success line: the stored password was
    // used. The restore below shows none either.
    append(expected, chosen(Item::Backup));
    append(expected,
           {"✔ Select repositories to backup (Space to select, Enter to confirm) · " + name, "",
            "Archiving repository: " + name + " (" + vault.string() + ")", success_line(files),
            "  2 new, 0 changed, 0 unchanged, 0 removed; 31 B copied of 31 B in *"});
    append(expected, chosen(Item::Restore));
    append(expected, {"✔ Select repository to restore · " + name, details_line(*latest),
                      "Enter restore destination directory: " + dest.string(),
                      "Success: Successfully restored 2 files to '" + dest.string() + "'.",
                      "  31 B restored in *"});
    append(expected, chosen(Item::Unregister));
    // Fixes the order of the removal: the copies, then the database records, then the entry in the
    // config.
    append(expected,
           {"✔ Select repository to unregister · " + name, removal_question(name) + " yes",
            "Deleted physical backup files in '" + (archive() / name).string() + "'.",
            "Deleted database records for repository '" + name + "'.",
            "Removed repository '" + name + "' from configuration.",
            "Successfully unregistered '" + name + "'."});
    append(expected, exit_lines());
    EXPECT_EQ(timeless(session->screen()), expected);
    // Searches the raw output, not the screen, so a password echoed for a moment and wiped again
    // would be found too.
    EXPECT_EQ(session->output().find(password), std::string::npos);

    expect_files(dest, files);
    // Unregistering must take the stored password with it.
    EXPECT_EQ(test::stored_secret(name), std::nullopt);
    EXPECT_FALSE(fs::exists(archive() / name));
    EXPECT_TRUE(catalog_rows().empty());
    EXPECT_TRUE(config_names().empty());
}

TEST_F(Menu, EncryptedRepositoryWithoutStoredPasswordAsksUntilOneIsKept) {
    ASSERT_NO_FATAL_FAILURE(test::require_private_keyring());
    const std::string name = "menu-unstored-vault";
    const std::string password = "typed each time";
    const Files files = {{".env", "API_KEY=s3cr3t\n"}};
    const fs::path vault = make_repo("vault", files);
    configure({});
    const fs::path dest = m_temp / "restored";
    const std::string backup_list =
        "✔ Select repositories to backup (Space to select, Enter to confirm) · " + name;
    const std::string archiving = "Archiving repository: " + name + " (" + vault.string() + ")";
    // Without the trailing space, as the screen shows it. Where the prompt is waited for, the
    // space is added.
    const std::string asked = "Enter password for '" + name + "':";

    std::unique_ptr<test::PtySession> session = start(true);
    // Registered encrypted, the password not kept.
    ASSERT_TRUE(choose(*session, Item::Register)) << session->output();
    ASSERT_NO_FATAL_FAILURE(answer_all(
        *session, registration(name + "\r", vault.string() + "\r", "Y", "\r",
                               {{"Enter encryption password: ", password + "\r"},
                                {"Confirm password: ", password + "\r"},
                                {"Store password securely in OS Keyring? [Y/n] ", "n"}})));
    ASSERT_TRUE(session->wait_for("successfully registered.")) << session->output();
    EXPECT_EQ(test::stored_secret(name), std::nullopt);

    // A backup asks; declining to save keeps nothing.
    ASSERT_TRUE(choose(*session, Item::Backup)) << session->output();
    // "N" here and "Y" at the registration: the one-key questions take capitals too.
    ASSERT_NO_FATAL_FAILURE(answer_all(
        *session, {{"Select repositories to backup", std::string(keys::space) + keys::enter},
                   {asked + " ", password + "\r"},
                   {"Save this password to OS Keyring? [Y/n] ", "N"}}));
    ASSERT_TRUE(session->wait_for("Success: ", k_slow_wait)) << session->output();
    EXPECT_EQ(test::stored_secret(name), std::nullopt);
    // Read before the later backups, because the restore that follows shows the session that is
    // newest at that moment.
    const std::optional<ArchiveSession> latest = latest_session(name);
    ASSERT_TRUE(latest.has_value());

    // The restore asks too, without offering to keep it.
    ASSERT_TRUE(choose(*session, Item::Restore)) << session->output();
    ASSERT_NO_FATAL_FAILURE(answer_all(
        *session, {{"Select repository to restore", k_first_entry},
                   {"Enter restore destination directory: ", dest.string() + "\r"},
                   {"Enter decryption password for '" + name + "': ", password + "\r"}}));

    // Saved with Enter (default yes); the next backup asks nothing.
    ASSERT_TRUE(choose(*session, Item::Backup, k_slow_wait)) << session->output();
    // The capital letter in [Y/n] marks what Enter means, so "\r" alone saves the password. With
    // "[y/N]" it would mean no.
    ASSERT_NO_FATAL_FAILURE(answer_all(
        *session, {{"Select repositories to backup", std::string(keys::space) + keys::enter},
                   {asked + " ", password + "\r"},
                   {"Save this password to OS Keyring? [Y/n] ", "\r"}}));
    ASSERT_TRUE(choose(*session, Item::Backup, k_slow_wait)) << session->output();
    // No password step follows: if the program asked now, the title would not come and the next
    // choose() would fail.
    ASSERT_TRUE(
        answer(*session, "Select repositories to backup", std::string(keys::space) + keys::enter))
        << session->output();
    ASSERT_TRUE(choose(*session, Item::Exit, k_slow_wait)) << session->output();
    ASSERT_EQ(session->wait_exit(), 0) << session->output();

    Lines expected = chosen(Item::Register);
    append(expected, {"Repository name: " + name, "Absolute source directory: " + vault.string(),
                      "Encrypt this archive? yes",
                      "✔ Select Backup Mode · 1. One-way Sync (Reflect local deletions - Default)",
                      "Enter encryption password:", "Confirm password:",
                      "Store password securely in OS Keyring? no",
                      "Warning: AES-256 encryption is enabled, but no keyring password was saved.",
                      "Repository '" + name + "' successfully registered."});
    append(expected, chosen(Item::Backup));
    const std::string first_summary =
        "  1 new, 0 changed, 0 unchanged, 0 removed; 15 B copied of 15 B in *";
    // The later backups find the file unchanged and copy 0 of its 15 bytes, yet they still succeed
    // with 1 file and 15 bytes in the success line.
    const std::string again_summary =
        "  0 new, 0 changed, 1 unchanged, 0 removed; 0 B copied of 15 B in *";
    append(expected, {backup_list, "", archiving, asked, "Save this password to OS Keyring? no",
                      success_line(files), first_summary});
    append(expected, chosen(Item::Restore));
    append(expected, {"✔ Select repository to restore · " + name, details_line(*latest),
                      "Enter restore destination directory: " + dest.string(),
                      "Enter decryption password for '" + name + "':",
                      "Success: Successfully restored 1 files to '" + dest.string() + "'.",
                      "  15 B restored in *"});
    append(expected, chosen(Item::Backup));
    append(expected, {backup_list, "", archiving, asked, "Save this password to OS Keyring? yes",
                      success_line(files), again_summary});
    append(expected, chosen(Item::Backup));
    // The one backup without the password lines, since the one before it saved the password.
    append(expected, {backup_list, "", archiving, success_line(files), again_summary});
    append(expected, exit_lines());
    EXPECT_EQ(timeless(session->screen()), expected);
    EXPECT_EQ(session->output().find(password), std::string::npos);

    expect_files(dest, files);
    EXPECT_EQ(test::stored_secret(name), password);
    // The kept password is the one the copies were encrypted with.
    const fs::path again = m_temp / "restored-again";
    // No password is passed on the command line, so the restore has to find it in the keyring. The
    // new folder keeps these files apart from those the menu restored.
    test::ProgramResult restored =
        test::run_kivo(home(), {"restore", "-r", name, "-d", again.string()});
    EXPECT_EQ(restored.exit_code, 0) << restored.err;
    expect_files(again, files);
    // Ends the test with the repository gone again, so that its entries do not stay behind.
    test::ProgramResult removed = test::run_kivo(home(), {"unregister", "-r", name});
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
}

TEST_F(Menu, EncryptedRepositoryTakesItsPasswordFromTheEnvironment) {
    const std::string password = "from the environment";
    const Files files = {{".env", "API_KEY=s3cr3t\n"}, {"keys/dev.pem", "-----KEY-----\n"}};
    const fs::path vault = make_repo("vault", files);
    configure_one("vault", vault, true, true);
    const fs::path dest = m_temp / "restored";

    // No keyring: without KIVO_PASSWORD every flow would ask.
    std::unique_ptr<test::PtySession> session = start(false, std::nullopt, password);
    ASSERT_TRUE(choose(*session, Item::Backup)) << session->output();
    ASSERT_TRUE(
        answer(*session, "Select repositories to backup", std::string(keys::space) + keys::enter))
        << session->output();
    ASSERT_TRUE(session->wait_for("Success: ", k_slow_wait)) << session->output();
    ASSERT_TRUE(choose(*session, Item::Verify, k_slow_wait)) << session->output();
    ASSERT_TRUE(answer(*session, "Select repository to verify", k_first_entry))
        << session->output();
    ASSERT_TRUE(session->wait_for("Verified session ", k_slow_wait)) << session->output();
    ASSERT_TRUE(choose(*session, Item::Restore, k_slow_wait)) << session->output();
    ASSERT_TRUE(answer(*session, "Select repository to restore", k_first_entry))
        << session->output();
    ASSERT_TRUE(answer(*session, "Enter restore destination directory: ", dest.string() + "\r"))
        << session->output();
    ASSERT_TRUE(choose(*session, Item::Exit, k_slow_wait)) << session->output();
    ASSERT_EQ(session->wait_exit(), 0) << session->output();

    // "password for" covers the prompts of the backup, the restore and the verification alike. The
    // raw output is searched because a prompt may be wiped from the screen.
    EXPECT_EQ(session->output().find("password for"), std::string::npos) << session->output();
    // Also no offer to save: a password from the environment is not one the user typed into the
    // menu.
    EXPECT_EQ(session->output().find("Keyring"), std::string::npos) << session->output();
    EXPECT_EQ(session->output().find("No password stored"), std::string::npos) << session->output();
    EXPECT_NE(session->output().find("Success: Successfully restored 2 files"), std::string::npos)
        << session->output();
    expect_files(dest, files);
}

// A typed password is tried on the archive's copies before the menu offers to
// keep it: a mistyped one fails that repository and records nothing, and a
// keyring that cannot keep the right one is said to have failed.
TEST_F(Menu, ATypedPasswordIsCheckedBeforeItIsOfferedForSaving) {
    const Files files = {{".env", "API_KEY=s3cr3t\n"}};
    const fs::path vault = make_repo("vault", files);
    configure_one("vault", vault, true, true);
    // Makes encrypted copies first, so that there is something in the archive on which a typed
    // password can be tried.
    test::ProgramResult first = kivo({"run", "--password", "right"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const std::optional<ArchiveSession> before = latest_session("vault");
    ASSERT_TRUE(before.has_value());
    const std::string backup_list =
        "✔ Select repositories to backup (Space to select, Enter to confirm) · vault";
    const std::string archiving = "Archiving repository: vault (" + vault.string() + ")";
    const std::string asked = "Enter password for 'vault':";

    // No session bus: nothing is stored, and keeping fails.
    std::unique_ptr<test::PtySession> session = start();
    ASSERT_TRUE(choose(*session, Item::Backup)) << session->output();
    ASSERT_TRUE(
        answer(*session, "Select repositories to backup", std::string(keys::space) + keys::enter))
        << session->output();
    ASSERT_TRUE(answer(*session, asked + " ", "wrong\r")) << session->output();
    ASSERT_TRUE(session->wait_for("Error: ", k_slow_wait)) << session->output();
    // The title shows that the failed backup is over, so the check of the newest session on the
    // next line does not come too early.
    ASSERT_TRUE(choose(*session, Item::Backup, k_slow_wait)) << session->output();
    ASSERT_EQ(latest_session("vault")->id, before->id);
    ASSERT_NO_FATAL_FAILURE(answer_all(
        *session, {{"Select repositories to backup", std::string(keys::space) + keys::enter},
                   {asked + " ", "right\r"},
                   {"Save this password to OS Keyring? [Y/n] ", "y"}}));
    ASSERT_TRUE(session->wait_for("Success: ", k_slow_wait)) << session->output();
    ASSERT_TRUE(choose(*session, Item::Exit, k_slow_wait)) << session->output();
    ASSERT_EQ(session->wait_exit(), 0) << session->output();

    const Lines screen = session->screen();
    Lines expected = chosen(Item::Backup);
    append(expected, {backup_list, "", archiving, asked});
    // One more than the expected lines, for the error line that is read right behind them.
    ASSERT_GE(screen.size(), expected.size() + 1) << session->output();
    EXPECT_EQ(Lines(screen.begin(), screen.begin() + expected.size()), expected);
    // Stands directly below the password prompt: the wrong password was not offered for saving.
    EXPECT_EQ(screen[expected.size()], "Error: Wrong password for 'vault'");
    // Searched for, as its position depends on what comes before it. It can occur just once, for
    // the second backup, since the first fails before the offer.
    const auto saved =
        std::find(screen.begin(), screen.end(), "Save this password to OS Keyring? yes");
    ASSERT_NE(saved, screen.end()) << session->output();
    ASSERT_NE(saved + 1, screen.end());
    // rfind with position 0 matches at the start alone, so this tests the beginning of the line.
    // The reason for the failure in the middle comes from the keyring's side and is not compared.
    EXPECT_EQ(saved[1].rfind("Warning: The password of 'vault' was not saved to OS Keyring: ", 0),
              0u)
        << saved[1];
    EXPECT_TRUE(saved[1].ends_with("; it serves this run only.")) << saved[1];
    // Failing to save is a warning: the backup goes on with the typed password and succeeds.
    EXPECT_EQ(saved[2], success_line(files));
    // A new session is recorded even though the file did not change since the first run.
    EXPECT_NE(latest_session("vault")->id, before->id);
}

}  // namespace
}  // namespace kivo
