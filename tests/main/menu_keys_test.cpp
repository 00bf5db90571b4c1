// The interactive menu in process: a table of key presses goes in, and the
// screen comes out as a terminal would show it (the menu's lines on standard
// output and standard error, and the prompts, on one console), with what the
// flows changed in the catalog, the configuration and the archive folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "config/config.h"
#include "db/catalog_ops.h"
#include "db/sqlite.h"
#include "main/in_process_archive.h"
#include "main/menu.h"
#include "main/menu_session_choice.h"
#include "support/fake_console.h"
#include "terminal/prompter.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::drawn;
using test::KeyTable;
using test::Lines;
using test::pause;
// In a key table these constants are single special keys, while a quoted string is typed text.
constexpr KeyKind down = KeyKind::Down;
constexpr KeyKind up = KeyKind::Up;
constexpr KeyKind enter = KeyKind::Enter;
constexpr KeyKind esc = KeyKind::Esc;
constexpr KeyKind space = KeyKind::Space;
constexpr KeyKind ctrl_c = KeyKind::CtrlC;

const std::string k_title = "=== Kivo - Norrowick TUI ===";
// The order is shared with Item: an enumerator's value is the index of its line here, so a
// reordered menu needs both changed together.
const Lines k_items = {"1. Register a Repository", "2. Run Backup",
                       "3. Browse & Restore archives", "4. Show Status",
                       "5. Unregister a Repository", "6. Exit",
                       "7. List Sessions", "8. Verify Archive",
                       "9. List Files"};
// Values start at 0 while the menu counts from 1. "9. List Files" has no enumerator, as none of
// these tests choose it.
enum class Item : size_t { Register, Backup, Restore, Status, Unregister, Exit, Sessions, Verify };

// The keys that choose `item` once the menu is drawn: its number.
KeyTable choose(Item item) {
    // Item::Backup has the value 1, so its key is "2". The leading drawn holds the key back until
    // the menu is on the screen.
    return {drawn, std::to_string(static_cast<size_t>(item) + 1).c_str()};
}

// The lines one showing of the menu leaves on the screen after a choice.
Lines chosen(Item item) {
    // For Item::Backup this gives an empty line, the title and "✔ Select menu · 2. Run Backup". A
    // flow's own lines follow these.
    return {"", k_title, "✔ Select menu · " + k_items[static_cast<size_t>(item)]};
}

// A run that ends normally closes with these lines, so they come last in the expected screen.
Lines exit_lines() {
    Lines lines = chosen(Item::Exit);
    lines.push_back("Exiting Kivo. Goodbye!");
    return lines;
}

// The first argument selects between the two overloads, which lets callers pass a braced list as
// the second. The two arguments must be different containers, because insert does not accept a
// range taken from its own container.
void append(Lines& lines, const Lines& more) {
    lines.insert(lines.end(), more.begin(), more.end());
}

void append(KeyTable& keys, const KeyTable& more) {
    keys.insert(keys.end(), more.begin(), more.end());
}

// Returns the question without its answer. Callers add " yes" or " no" for a settled question and
// " [y/N]" for one still open.
std::string removal_question(const std::string& name) {
    return "Are you sure you want to unregister '" + name +
           "'? This will DELETE ALL backup files and DB records!";
}

// What the program prints reaches the console as a terminal shows it: a
// line break starts the next line at its first column.
class ConsoleStream : public std::streambuf {
  public:
    // Keeps a reference, so the console must outlive the stream. No buffer is set up, so single
    // characters arrive through overflow at once and stay in order with what the prompts draw on
    // the same console.
    explicit ConsoleStream(test::FakeConsole& console) : m_console(console) {}

  protected:
    int overflow(int ch) override {
        if (ch != traits_type::eof()) {
            // The view of one character points at this local, which lives until the write returns.
            // A bare line feed would move down without going back to the first column, hence the
            // added carriage return.
            const char c = static_cast<char>(ch);
            (void)m_console.write(c == '\n' ? std::string_view("\r\n") : std::string_view(&c, 1));
        }
        // For a written character this is not eof, which tells the stream that the write
        // succeeded.
        return ch;
    }
    // Sends strings through overflow one character at a time, so line breaks inside a longer text
    // are translated as well.
    std::streamsize xsputn(const char* text, std::streamsize size) override {
        for (std::streamsize i = 0; i < size; ++i) {
            // The cast keeps bytes above 0x7f positive. Where char is signed, a 0xff byte would
            // otherwise turn into -1, the usual value of eof, and be dropped.
            overflow(static_cast<unsigned char>(text[i]));
        }
        return size;
    }

  private:
    test::FakeConsole& m_console;
};

// Runs the real menu against a scripted console and keeps the outcome in members, so a test can
// compare the screen first and then the three places a flow may change: m_config in memory, the
// saved configuration file and the catalog.
class MenuKeys : public test::InProcessArchive {
  protected:
    // The menu run on `keys` until it returns; the screen it leaves.
    Lines run_menu_on(const KeyTable& keys) {
        test::FakeConsole console(keys, 120, 200);
        ConsoleStream stream(console);
        // The old buffers are kept because both streams are global and outlive this call. They
        // must be put back before console and stream go out of scope, or later output would go
        // through a destroyed buffer.
        std::streambuf* out = std::cout.rdbuf(&stream);
        std::streambuf* err = std::cerr.rdbuf(&stream);
        // The same console serves as both input and output, so prompts and printed lines land on
        // one screen in the order they were produced.
        Prompter prompts(console, console);
        // The status is stored and not checked here, because the interrupt test expects the menu
        // to end with an error.
        m_ended = run_menu(m_config, catalog(), prompts);
        std::cout.rdbuf(out);
        std::cerr.rdbuf(err);
        // Taken out now because the console is destroyed on return.
        m_keys_left = console.keys_left();
        m_output = console.output();
        return console.screen();
    }

    // For runs that should end through Exit. No keys left over means the script and the menu
    // stayed in step; a flow that asked one question fewer would leave presses unread. The checks
    // are EXPECT because gtest's ASSERT cannot be used in a function that returns a value.
    Lines run_ok(const KeyTable& keys) {
        Lines screen = run_menu_on(keys);
        EXPECT_TRUE(m_ended.ok()) << m_ended.error();
        EXPECT_EQ(m_keys_left, 0u);
        return screen;
    }

    // Reads the configuration in memory, which run_menu was given, while saved_names reads the
    // file. Tests check both where a change must reach both.
    std::vector<std::string> config_names() {
        std::vector<std::string> names;
        for (const RepositoryConfig& entry : m_config.repositories) {
            names.push_back(entry.name);
        }
        return names;
    }

    // A failed listing is reported as a test failure and yields no rows, so the failed result is
    // never dereferenced.
    std::vector<Repository> catalog_rows() {
        Result<std::vector<Repository>> rows = list_repositories(catalog());
        EXPECT_TRUE(rows.ok()) << rows.error();
        return rows.ok() ? *rows : std::vector<Repository>{};
    }

    fs::path config_file() const { return m_temp / "home" / ".kivo" / "kivo.toml"; }

    // The names of the configuration file's entries.
    std::vector<std::string> saved_names() {
        Result<AppConfig> saved = parse_config(test::read_text(config_file()));
        EXPECT_TRUE(saved.ok()) << saved.error();
        std::vector<std::string> names;
        // When parsing failed the loop runs over an empty list. The conditional yields a temporary
        // vector, which the range-based for keeps alive until the loop ends.
        for (const RepositoryConfig& entry :
             saved.ok() ? saved->repositories : std::vector<RepositoryConfig>{}) {
            names.push_back(entry.name);
        }
        return names;
    }

    // How the last run_menu call ended; like the two members below, it is overwritten by each run.
    Status m_ended;
    size_t m_keys_left = 0;
    // Holds text that was later erased or overwritten too, which the final screen no longer shows.
    std::string m_output;  // every byte the console was sent
};

// Down and Enter reach "2. Run Backup", since the main menu starts with its first item
// highlighted; the other flows are chosen by number. The four messages differ, and only Backup
// adds the advice to register first.
TEST_F(MenuKeys, WithNoRepositoriesEveryFlowSaysSo) {
    // Esc and q change nothing in the main menu.
    KeyTable keys = {drawn, esc, "q", down, enter};
    for (Item item : {Item::Restore, Item::Unregister, Item::Status, Item::Exit}) {
        append(keys, choose(item));
    }
    Lines expected = chosen(Item::Backup);
    expected.push_back("No repositories registered. Please register one first.");
    append(expected, chosen(Item::Restore));
    expected.push_back("No repositories registered.");
    append(expected, chosen(Item::Unregister));
    expected.push_back("No repositories registered.");
    append(expected, chosen(Item::Status));
    expected.push_back("No repositories registered yet.");
    append(expected, exit_lines());
    EXPECT_EQ(run_ok(keys), expected);
}

TEST_F(MenuKeys, TheUnregisterListWaitsForAnArrowKey) {
    const Repository alpha = add("alpha", false, {".env"});
    // A second repository that must survive, so the test also catches a removal that takes too
    // much.
    add("beta", false, {});
    backup(alpha);
    // Without this check, the last expectation of the test would also pass if the backup had never
    // created the folder.
    ASSERT_TRUE(fs::exists(archive_path() / "alpha"));

    KeyTable keys = choose(Item::Unregister);
    // Enter, Esc, q and Enter all come before the arrow key and must be ignored. Down then
    // highlights alpha, Enter picks it, and "y" answers the removal question.
    append(keys, {drawn, enter, esc, "q", enter, down, enter, drawn, "y", pause});
    append(keys, choose(Item::Exit));
    Lines expected = chosen(Item::Unregister);
    // The messages fix the order of the removal: archive files, then catalog records, then the
    // configuration entry, then the summary.
    append(expected,
           {"✔ Select repository to unregister · alpha", removal_question("alpha") + " yes",
            "Deleted physical backup files in '" + (archive_path() / "alpha").string() + "'.",
            "Deleted database records for repository 'alpha'.",
            "Removed repository 'alpha' from configuration.", "Successfully unregistered 'alpha'."});
    append(expected, exit_lines());
    EXPECT_EQ(run_ok(keys), expected);
    // The entry must be gone from memory, from the file and from the catalog, with beta left in
    // each.
    EXPECT_EQ(config_names(), std::vector<std::string>{"beta"});
    EXPECT_EQ(saved_names(), std::vector<std::string>{"beta"});
    EXPECT_EQ(catalog_rows().size(), 1u);
    EXPECT_FALSE(fs::exists(archive_path() / "alpha"));
}

TEST_F(MenuKeys, CancelledAndEmptyChoicesChangeNothing) {
    add("alpha", false, {});
    const Repository beta = add("beta", false, {".env"});
    // Kept so the end of the test can show that no newer session was made.
    const ArchiveSession before = backup(beta);

    // One visit to a flow: the menu item, the keys for its list, the keys for a following
    // question, and the lines left below the menu choice.
    struct Case {
        Item item;
        KeyTable list_keys;
        // Empty when the flow ends at its list; a value makes the loop wait for one more prompt
        // before sending these keys.
        std::optional<KeyTable> question_keys;  // the removal question
        Lines shown;
    };
    const std::string restore_list = "Select repository to restore";
    const std::string unregister_list = "Select repository to unregister";
    const std::string backup_list =
        "Select repositories to backup (Space to select, Enter to confirm)";
    const Lines restore_cancelled = {"✔ " + restore_list + " · <- Cancel (Go Back)",
                                     "Restore cancelled."};
    const Lines unregister_cancelled = {"✔ " + unregister_list + " · <- Cancel (Go Back)",
                                        "Unregistration cancelled."};
    const Lines beta_kept = {"✔ " + unregister_list + " · beta", removal_question("beta") + " no",
                             "Unregistration cancelled."};
    // Both repository lists hold alpha, beta and the cancel item, so "3" and a first Up both reach
    // cancel, while "2" and two Downs both reach beta.
    const std::vector<Case> cases = {
        // The first Up highlights the last entry, the cancel item.
        {Item::Restore, {up, enter}, std::nullopt, restore_cancelled},
        // q, Esc and Enter do nothing before an arrow key; a number key picks.
        {Item::Restore, {"q", esc, enter, "3"}, std::nullopt, restore_cancelled},
        // The first Down highlights the first entry.
        {Item::Restore,
         {down, enter},
         std::nullopt,
         {"✔ " + restore_list + " · alpha", "No backups found for 'alpha'"}},
        {Item::Unregister, {esc, "Q", enter, up, enter}, std::nullopt, unregister_cancelled},
        {Item::Unregister, {"3"}, std::nullopt, unregister_cancelled},
        // Esc and q are ignored by the question; Enter takes the default, no.
        {Item::Unregister, {down, down, enter}, KeyTable{esc, "q", enter}, beta_kept},
        {Item::Unregister, {"2"}, KeyTable{"n", pause}, beta_kept},
        // Marked and unmarked again: nothing to archive, and the menu says so.
        {Item::Backup,
         {space, space, esc, "q", enter},
         std::nullopt,
         {"✔ " + backup_list,
          "Nothing was ticked, so nothing was backed up (Space ticks a repository)."}},
    };
    KeyTable keys;
    Lines expected;
    // All cases are joined into one run of the menu, so each one also shows that the flow before
    // it returned to a working menu.
    for (const Case& c : cases) {
        append(keys, choose(c.item));
        // The list is a new prompt, so its keys wait until it has been drawn.
        keys.push_back(drawn);
        append(keys, c.list_keys);
        if (c.question_keys) {
            keys.push_back(drawn);
            append(keys, *c.question_keys);
        }
        append(expected, chosen(c.item));
        append(expected, c.shown);
    }
    append(keys, choose(Item::Exit));
    append(expected, exit_lines());
    EXPECT_EQ(run_ok(keys), expected);

    EXPECT_EQ(config_names(), (std::vector<std::string>{"alpha", "beta"}));
    // The repositories set up by add are not written to this file, so its absence shows that no
    // flow saved the configuration.
    EXPECT_FALSE(fs::exists(config_file()));
    EXPECT_EQ(catalog_rows().size(), 2u);
    // An unchanged latest id shows that the Backup case with nothing ticked created no session.
    Result<std::optional<ArchiveSession>> latest = latest_archive_session(catalog(), beta.id);
    ASSERT_TRUE(latest.ok() && latest->has_value());
    EXPECT_EQ((*latest)->id, before.id);
    // The test files hold their own name and a line break, so ".env" holds ".env\n".
    EXPECT_EQ(test::read_text(archive_path() / "beta" / ".env"), ".env\n");
}

TEST_F(MenuKeys, RegisterPassesTheAnswersAsTypedAndShowsErrors) {
    const fs::path notes = m_temp / "src" / "notes";
    fs::create_directories(notes);
    // A path with a trailing space is passed on as typed, and does not exist.
    KeyTable keys = choose(Item::Register);
    // The four answers are name, path, no encryption and the default mode. The path is refused
    // only after the last of them, so the error line comes after the mode line.
    append(keys, {drawn, enter, " notes", enter, drawn, (notes.string() + " ").c_str(), enter,
                  drawn, "n", pause, drawn, enter});
    // Then the same name with the right path, in snapshot mode.
    append(keys, choose(Item::Register));
    // Enter alone accepts the encryption question's default, no, and Down then Enter takes the
    // second mode.
    append(keys, {drawn, " notes", enter, drawn, notes.string().c_str(), enter, drawn, enter,
                  drawn, down, enter});
    append(keys, choose(Item::Exit));

    Lines expected = chosen(Item::Register);
    // The prompt's line is expected without the typed trailing space, which is visible only inside
    // the quotes of the error. The leading space of the name stays visible.
    append(expected, {"Repository name:  notes", "Absolute source directory: " + notes.string(),
                      "Encrypt this archive? no",
                      "✔ Select Backup Mode · 1. One-way Sync (Reflect local deletions - Default)",
                      "Error: Invalid absolute path '" + notes.string() +
                          " ': No such file or directory (os error 2)"});
    append(expected, chosen(Item::Register));
    append(expected,
           {"Repository name:  notes", "Absolute source directory: " + notes.string(),
            "Encrypt this archive? no", "✔ Select Backup Mode · 2. Snapshot (Keep history)",
            "Repository ' notes' successfully registered."});
    append(expected, exit_lines());
    EXPECT_EQ(run_ok(keys), expected);

    Result<AppConfig> config = parse_config(test::read_text(config_file()));
    ASSERT_TRUE(config.ok()) << config.error();
    // One entry, not two: the refused attempt with the same name left nothing behind and did not
    // block the second.
    ASSERT_EQ(config->repositories.size(), 1u);
    EXPECT_EQ(config->repositories[0].name, " notes");
    // The name is stored as typed, but the path is stored in its canonical form.
    EXPECT_EQ(config->repositories[0].path, fs::canonical(notes).string());
    EXPECT_FALSE(config->repositories[0].encrypt);
    // Snapshot mode is recorded as one_way_sync being false.
    EXPECT_FALSE(config->repositories[0].one_way_sync);
}

// Esc in any text prompt of the registration goes back to the menu: the
// arrow keys do not, and keys typed right behind the Esc, before the menu is
// drawn again, choose nothing there.
TEST_F(MenuKeys, EscInARegistrationPromptGoesBackAndWritesNothing) {
    add("alpha", false, {});
    const fs::path beta = m_temp / "src" / "beta";
    fs::create_directories(beta);
    // Each script extends the one before it, so to_path, to_password and to_confirmation stop just
    // short of the prompt they are named for. The Esc variants below add a few typed characters,
    // or none, and then Esc.
    const KeyTable to_path = {drawn, "beta", enter};
    KeyTable to_password = to_path;
    append(to_password, {drawn, beta.string().c_str(), enter, drawn, "y", pause, drawn, enter});
    KeyTable to_confirmation = to_password;
    append(to_confirmation, {drawn, "secret", enter});
    struct Case {
        KeyTable keys;  // ending in the Esc
        Lines shown;    // what stays of the flow
    };
    // Every answered prompt keeps its line, while the prompt that Esc interrupts leaves none.
    // Pressing Esc after typing "/sr" as the path therefore leaves only the name line.
    const Lines before_password = {
        "Repository name: beta", "Absolute source directory: " + beta.string(),
        "Encrypt this archive? yes",
        "✔ Select Backup Mode · 1. One-way Sync (Reflect local deletions - Default)"};
    Lines before_confirmation = before_password;
    // An answered password prompt leaves its bare label, with nothing of the password.
    before_confirmation.push_back("Enter encryption password:");
    KeyTable at_path = to_path;
    append(at_path, {drawn, "/sr", esc});
    KeyTable at_password = to_password;
    append(at_password, {drawn, "secr", esc});
    KeyTable at_confirmation = to_confirmation;
    append(at_confirmation, {drawn, esc});
    // In the second case, Down and Enter would start "2. Run Backup" if they reached the main
    // menu. Its extra lines would then break the screen comparison.
    const std::vector<Case> cases = {
        {{drawn, up, KeyKind::Other, "half", esc}, {}},
        // Down and Enter typed blind behind the Esc.
        {{drawn, esc, down, enter}, {}},
        {at_path, {"Repository name: beta"}},
        {at_password, before_password},
        {at_confirmation, before_confirmation},
    };
    KeyTable keys;
    Lines expected;
    for (const Case& c : cases) {
        append(keys, choose(Item::Register));
        append(keys, c.keys);
        append(expected, chosen(Item::Register));
        append(expected, c.shown);
        expected.push_back("Registration cancelled.");
    }
    append(keys, choose(Item::Exit));
    append(expected, exit_lines());
    EXPECT_EQ(run_ok(keys), expected);

    // Registration touches several places, so each is checked: configuration in memory and on
    // disk, catalog, archive folder, and the ignore file in the source folder.
    EXPECT_EQ(config_names(), std::vector<std::string>{"alpha"});
    EXPECT_FALSE(fs::exists(config_file()));
    EXPECT_EQ(catalog_rows().size(), 1u);
    EXPECT_FALSE(fs::exists(archive_path() / "beta"));
    EXPECT_FALSE(fs::exists(beta / ".kivo.ignore"));
}

TEST_F(MenuKeys, APasswordConfirmedDifferentlyIsAskedAgain) {
    const fs::path notes = m_temp / "src" / "notes";
    fs::create_directories(notes);
    KeyTable keys = choose(Item::Register);
    // "first" and "frist" differ, so both prompts are asked again, not just the confirmation.
    // "second" is then given twice, and "n" declines the keyring.
    append(keys, {drawn, "notes", enter, drawn, notes.string().c_str(), enter, drawn, "y", pause,
                  drawn, enter, drawn, "first", enter, drawn, "frist", enter, drawn, "second",
                  enter, drawn, "second", enter, drawn, "n", pause});
    append(keys, choose(Item::Exit));
    Lines expected = chosen(Item::Register);
    append(expected, {"Repository name: notes", "Absolute source directory: " + notes.string(),
                      "Encrypt this archive? yes",
                      "✔ Select Backup Mode · 1. One-way Sync (Reflect local deletions - Default)",
                      "Enter encryption password:", "Confirm password:", "Passwords do not match.",
                      "Enter encryption password:", "Confirm password:",
                      "Store password securely in OS Keyring? no",
                      "Warning: AES-256 encryption is enabled, but no keyring password was saved.",
                      "Repository 'notes' successfully registered."});
    append(expected, exit_lines());
    EXPECT_EQ(run_ok(keys), expected);
    // This searches everything sent to the console, because a password shown briefly and then
    // erased would be missing from the final screen.
    EXPECT_EQ(m_output.find("frist"), std::string::npos);
    EXPECT_EQ(m_output.find("second"), std::string::npos);
    // Must stop the test when it fails, as the next line reads the first row.
    ASSERT_EQ(catalog_rows().size(), 1u);
    // Declining the keyring brings a warning but does not turn encryption off.
    EXPECT_TRUE(catalog_rows()[0].encrypt);
    EXPECT_EQ(saved_names(), std::vector<std::string>{"notes"});
}

TEST_F(MenuKeys, AFailedListingIsReportedByBackupAndRemovalOnly) {
    add("alpha", false, {});
    // Renaming the table makes every listing fail while the catalog itself stays open.
    Status renamed =
        catalog().connection().execute("ALTER TABLE repositories RENAME TO repositories_gone");
    ASSERT_TRUE(renamed.ok()) << renamed.error();
    // The same failing call supplies the error text, so the expected lines do not repeat the
    // database's wording.
    Result<std::vector<Repository>> listed = list_repositories(catalog());
    ASSERT_FALSE(listed.ok());

    KeyTable keys;
    for (Item item : {Item::Status, Item::Backup, Item::Restore, Item::Unregister, Item::Exit}) {
        append(keys, choose(item));
    }
    // Status adds no line of its own when the listing fails, and Restore answers as if no
    // repository existed. Only Backup and Unregister show the error.
    Lines expected = chosen(Item::Status);
    append(expected, chosen(Item::Backup));
    expected.push_back("Error loading repositories: " + listed.error());
    append(expected, chosen(Item::Restore));
    expected.push_back("No repositories registered.");
    append(expected, chosen(Item::Unregister));
    expected.push_back("Error loading repositories: " + listed.error());
    append(expected, exit_lines());
    EXPECT_EQ(run_ok(keys), expected);
}

// A destination the restore refuses (the archive folder, or inside it) is
// said in one line, and the menu comes back: nothing is written.
TEST_F(MenuKeys, ARefusedRestoreDestinationIsSaidAndTheMenuShownAgain) {
    const Repository beta = add("beta", false, {".env"}, false);
    const ArchiveSession latest = backup(beta);
    // The refusal names the archive folder by its canonical path but repeats the destination as it
    // was typed, so the two can differ when the temporary folder is reached through a link.
    const std::string shown = fs::canonical(archive_path()).string();
    const fs::path inside = archive_path() / "new";

    KeyTable keys;
    Lines expected;
    // The two destinations take different branches: the folder itself gets a fixed sentence, and a
    // path below it gets one that names the folder.
    for (const fs::path& dest : {archive_path(), inside}) {
        append(keys, choose(Item::Restore));
        append(keys, {drawn, down, enter, drawn, dest.string().c_str(), enter});
        append(expected, chosen(Item::Restore));
        // The details of the latest backup appear before the destination is asked for. Their 5
        // bytes are the content ".env\n".
        append(expected,
               {"✔ Select repository to restore · beta",
                "Latest backup details: Session ID: " + std::to_string(latest.id) +
                    ", Timestamp: " + latest.timestamp + ", Files: 1, Size: 5 bytes",
                "Enter restore destination directory: " + dest.string(),
                "Error: Restore destination '" + dest.string() + "' " +
                    (dest == archive_path() ? std::string("is the archive folder itself")
                                            : "lies inside the archive folder '" + shown + "'")});
    }
    append(keys, choose(Item::Exit));
    append(expected, exit_lines());
    EXPECT_EQ(run_ok(keys), expected);
    // The refusal must come before any folder is created or file copied, so neither the new folder
    // nor a restored file may exist.
    EXPECT_FALSE(fs::exists(inside));
    EXPECT_FALSE(fs::exists(archive_path() / ".env"));
}

TEST_F(MenuKeys, RestoresAnOlderSessionChosenFromTheList) {
    const Repository beta = add("beta", false, {".env"}, false);
    // This session holds only ".env" with its first content. The second backup has a changed
    // ".env" and an extra file, so the two restores can be told apart.
    const ArchiveSession older = backup(beta);
    test::write_text(m_temp / "src" / "beta" / ".env", "TOKEN=new\n");
    test::write_text(m_temp / "src" / "beta" / "added.txt", "later\n");
    backup(beta);
    const fs::path dest = m_temp / "restored";

    // q and Esc do nothing; the list's cancel item goes back, and nothing is restored.
    KeyTable keys = choose(Item::Restore);
    // With two sessions listed newest first, "3" is the cancel item. Enter before it is ignored
    // because nothing is highlighted yet.
    append(keys, {drawn, down, enter, drawn, "q", esc, enter, "3"});
    append(keys, choose(Item::Restore));
    // In the session list the first Down reaches the newer session and the second the older one.
    append(keys,
           {drawn, down, enter, drawn, down, down, enter, drawn, dest.string().c_str(), enter});
    append(keys, choose(Item::Exit));
    // Only the lines that matter are searched for, not the whole screen.
    const Lines screen = run_ok(keys);
    const std::string cancelled =
        "✔ Select session to restore (newest first) · <- Cancel (Go Back)";
    const std::string picked =
        "✔ Select session to restore (newest first) · " + session_choice_text(older);
    EXPECT_NE(std::find(screen.begin(), screen.end(), cancelled), screen.end());
    EXPECT_NE(std::find(screen.begin(), screen.end(), "Restore cancelled."), screen.end());
    EXPECT_NE(std::find(screen.begin(), screen.end(), picked), screen.end());
    EXPECT_NE(std::find_if(screen.begin(), screen.end(),
                           [](const std::string& line) {
                               // Compares just the start, so what follows the file count is left
                               // open.
                               return line.starts_with("Success: Successfully restored 1 files");
                           }),
              screen.end());
    // The old content and the missing later file together prove that the older session was
    // restored, not the latest.
    EXPECT_EQ(test::read_text(dest / ".env"), ".env\n");
    EXPECT_FALSE(fs::exists(dest / "added.txt"));
}

// Verify Archive words what the command line's text report says, a failure
// included ("Error verifying ..."), and shows the menu again.
TEST_F(MenuKeys, VerifyArchiveReportsEachProblemAndARepositoryWithoutHistory) {
    const Repository alpha = add("alpha", false, {"a.txt", "b.txt"});
    add("empty", false, {});
    const ArchiveSession session = backup(alpha);
    // With the size unchanged, only a comparison of the content can find the damage.
    test::write_text(archive_path() / "alpha" / "a.txt", "A.txt\n");  // same size, other bytes

    KeyTable keys = choose(Item::Verify);
    append(keys, {drawn, down, enter});
    append(keys, choose(Item::Verify));
    // The list keeps the order of registration, so two Downs reach "empty", which has never been
    // backed up.
    append(keys, {drawn, down, down, enter});
    append(keys, choose(Item::Exit));
    Lines expected = chosen(Item::Verify);
    // Each file is its name plus a line break, 6 bytes, hence 12 B for two. The empty string at
    // the end is a blank line closing the report, in addition to the one that starts the next
    // menu.
    append(expected, {"✔ Select repository to verify · alpha",
                      "Verifying repository: alpha (" + alpha.path + ")",
                      "Damaged copy of 'a.txt': its content does not match the record",
                      "Verified session " + std::to_string(session.id) +
                          ": 2 files, 12 B; 1 intact, 1 with problems.",
                      ""});
    append(expected, chosen(Item::Verify));
    append(expected, {"✔ Select repository to verify · empty",
                      "Error verifying 'empty': No archive history found for 'empty'", ""});
    append(expected, exit_lines());
    // Damage and missing history are only reported on the screen; the menu itself still ends
    // without an error.
    EXPECT_EQ(run_ok(keys), expected);
}

// Ctrl-C inside a flow ends the menu as an interrupt: the flow does nothing
// more and the menu is not shown again.
TEST_F(MenuKeys, CtrlCInAFlowEndsTheMenuAsAnInterrupt) {
    const Repository alpha = add("alpha", false, {".env"});
    backup(alpha);
    KeyTable keys = choose(Item::Unregister);
    // Ctrl-C arrives while the removal question is open. The "6" behind it would choose Exit if
    // the menu were shown again.
    append(keys, {drawn, down, enter, drawn, ctrl_c, drawn, "6"});
    // Uses run_menu_on because run_ok would fail on both the error status and the unread key.
    const Lines screen = run_menu_on(keys);
    ASSERT_FALSE(m_ended.ok());
    EXPECT_EQ(m_ended.kind(), ErrorKind::interrupted);
    // The one key left is that "6".
    EXPECT_EQ(m_keys_left, 1u);
    ASSERT_FALSE(screen.empty());
    // The question is still the last line and shows its choices, so no answer was taken and
    // nothing was printed after it.
    EXPECT_EQ(screen.back(), removal_question("alpha") + " [y/N]");
    // An interrupted removal must leave the configuration, the catalog and the archived file as
    // they were.
    EXPECT_EQ(config_names(), std::vector<std::string>{"alpha"});
    EXPECT_EQ(catalog_rows().size(), 1u);
    EXPECT_EQ(test::read_text(archive_path() / "alpha" / ".env"), ".env\n");
}

}  // namespace
}  // namespace kivo
