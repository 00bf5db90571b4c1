// What the real binary does with inputs that are not what they should be: an
// exclusion file or configuration that is no regular file, a configuration
// with relative paths or twice-given entries, a one-way source that lists
// nothing, a damaged or emptied catalog, and git that cannot list a folder
// or cannot be started.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "db/catalog_ops.h"
#include "support/git_repo.h"
#include "support/kivo_home.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// A FIFO at `at`; a reader that opens it blocks until a writer comes, which
// none ever does here.
void make_fifo(const fs::path& at) {
    // A failed ASSERT leaves just this helper, not the test that called it. Callers therefore wrap
    // the call in ASSERT_NO_FATAL_FAILURE to stop as well.
    test::ProgramResult made = test::run_program({"mkfifo", at.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
}

// A regular file of `size` bytes of comment lines.
void write_large(const fs::path& at, size_t size) {
    // Newlines replace bytes at 80, 161, 242 and so on, which gives lines of 80 '#' and keeps the
    // size exact. As the text is nothing but comments, its size is the one thing a reader can
    // object to.
    std::string content(size, '#');
    for (size_t i = 80; i < size; i += 81) {
        content[i] = '\n';
    }
    test::write_text(at, content);
}

// One byte more than 16 MiB, 16777217 bytes, so the smallest size that has to be refused.
constexpr size_t k_over_limit = 16 * 1024 * 1024 + 1;

// Drives the real binary against a temporary home and archive. Tests plant a bad input, run
// commands through kivo(), and compare exit codes and messages, often in full. Exit code 1 stands
// for a start-up that failed, 3 for a run in which a repository failed.
class HostileInputs : public test::KivoHomeTest {
  protected:
    void SetUp() override {
        fs::create_directories(archive());
        // Single-quoted TOML strings take no escapes, so the path can be pasted in as it is.
        write_config("target_dir = '" + archive().string() +
                     "'\nglobal_exclude = []\nrepositories = []\n");
    }

    fs::path catalog_file() const { return archive() / "kivo.db"; }

    void write_config(const std::string& text) { test::write_text(config_file(), text); }

    // A folder with the given files, canonical.
    fs::path make_folder(const std::string& name, const std::vector<std::string>& files) {
        // File names may hold a subfolder, such as "inner/c.txt".
        fs::path folder = m_temp / "src" / name;
        fs::create_directories(folder);
        for (const std::string& file : files) {
            test::write_text(folder / file, "content of " + file + "\n");
        }
        // Tests compare whole messages that contain this path, so it has to be the resolved form
        // even where the temporary folder is reached through a symbolic link.
        return fs::canonical(folder);
    }

    // Every command ends well before the deadline; a hang fails the test
    // instead of stalling the suite.
    test::ProgramResult kivo(const std::vector<std::string>& args,
                             std::map<std::string, std::optional<std::string>> env = {}) const {
        test::ProgramOptions options;
        options.env = std::move(env);
        // Set after the caller's variables, so no test can replace it. Git also looks for user
        // settings below XDG_CONFIG_HOME, and pointing it into the temporary home keeps those of
        // the person running the tests out.
        options.env["XDG_CONFIG_HOME"] = (home() / ".config").string();
        // Matters most for the FIFO and /dev/zero cases: a read of the first would block for good,
        // and a read of the second would never reach an end.
        options.deadline = std::chrono::seconds(60);
        // The qualified name is needed because the kivo() of this class hides the inherited one; a
        // plain call would not reach it.
        return KivoHomeTest::kivo(args, options);
    }

    void register_folder(const std::string& name, const fs::path& path,
                         const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"register", "-n", name, "-p", path.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        test::ProgramResult registered = kivo(args);
        ASSERT_EQ(registered.exit_code, 0) << registered.err;
    }

    // Reads the catalog in the test process instead of through the binary, dropping the messages
    // that opening it reports. A catalog that cannot be opened marks the test as failed and gives
    // an empty list. Where kivo stopped before creating a catalog, the open is still expected to
    // succeed and to give no rows.
    std::vector<Repository> catalog_rows() {
        Result<Catalog> catalog = open_catalog(archive().string(), [](const std::string&) {});
        EXPECT_TRUE(catalog.ok()) << catalog.error();
        if (!catalog.ok())
            return {};
        Result<std::vector<Repository>> rows = list_repositories(*catalog);
        return rows.ok() ? rows.value() : std::vector<Repository>{};
    }
};

TEST_F(HostileInputs, AnExclusionFileThatIsNoBoundedRegularFileFailsOnlyItsRepository) {
    struct Case {
        std::string name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*plant)(const fs::path& at);
        std::string problem;
    };
    // The link counts as what it points to, so /dev/zero gets the same message as the FIFO. Both
    // have to be recognised by type before any reading starts, while the large file is regular and
    // fails on its size.
    const std::vector<Case> cases = {
        {"fifo", [](const fs::path& at) { make_fifo(at); }, "Not a regular file"},
        {"zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); },
         "Not a regular file"},
        {"large", [](const fs::path& at) { write_large(at, k_over_limit); },
         "The file is larger than 16 MiB"},
    };
    for (const Case& c : cases) {
        const fs::path folder = make_folder(c.name, {"a.txt"});
        ASSERT_NO_FATAL_FAILURE(c.plant(folder / ".kivo.ignore"));
        ASSERT_NO_FATAL_FAILURE(register_folder(c.name, folder));
    }
    // Registered last, so its archive shows that the run went on after three repositories had
    // failed.
    ASSERT_NO_FATAL_FAILURE(register_folder("good", make_folder("good", {"a.txt"})));

    // The dry run comes first, while nothing has been archived yet. Both modes must report the
    // same problems and differ only in "listing" against "archiving".
    for (const bool dry : {true, false}) {
        SCOPED_TRACE(dry ? "dry run" : "run");
        test::ProgramResult ran = dry ? kivo({"run", "--dry-run"}) : kivo({"run"});
        EXPECT_EQ(ran.exit_code, 3) << ran.err;
        std::vector<std::string> expected;
        for (const Case& c : cases) {
            expected.push_back(std::string(dry ? "Error listing '" : "Error archiving '") + c.name +
                               "': Failed to read .kivo.ignore: " + c.problem);
        }
        // Compares the complete list, in order of registration. An extra line, for instance one
        // about "good", would fail the test.
        EXPECT_EQ(test::lines_of(ran.err), expected);
    }
    EXPECT_EQ(test::read_text(archive() / "good" / "a.txt"), "content of a.txt\n");
    for (const Case& c : cases) {
        // A refused repository leaves not even an empty folder in the archive.
        EXPECT_FALSE(fs::exists(archive() / c.name)) << c.name;
    }
}

TEST_F(HostileInputs, AConfigurationFileThatIsNoBoundedRegularFileEndsStartUpWithOneLine) {
    struct Case {
        std::string name;
        void (*plant)(const fs::path& at);
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"fifo", [](const fs::path& at) { make_fifo(at); }, "Not a regular file"},
        {"link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); },
         "Not a regular file"},
        {"larger than the limit", [](const fs::path& at) { write_large(at, k_over_limit); },
         "The file is larger than 16 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whatever the previous case planted must go first. A FIFO or link cannot be created over
        // an existing file, and writing the large file through a leftover link would end up in
        // /dev/zero.
        fs::remove(config_file());
        ASSERT_NO_FATAL_FAILURE(c.plant(config_file()));
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"status"}, std::vector<std::string>{"run"},
              std::vector<std::string>{"run", "--dry-run"}}) {
            // The last argument tells the three commands apart: "status", "run" and "--dry-run".
            SCOPED_TRACE(args.back());
            test::ProgramResult ran = kivo(args);
            EXPECT_EQ(ran.exit_code, 1);
            // The comparison covers all of the error output, so a second line or a missing path
            // would fail it.
            EXPECT_EQ(ran.err, "Error loading configuration: Failed to read config file: " +
                                   c.problem + " (in '" + config_file().string() + "')\n");
            EXPECT_EQ(ran.out, "");
        }
    }
    // A default-constructed iterator is the end iterator, so equality means the archive folder is
    // empty: start-up stopped before it created a catalog.
    EXPECT_EQ(fs::directory_iterator(archive()), fs::directory_iterator());
}

TEST_F(HostileInputs, TheConfigurationIsTakenAsWritten) {
    const std::string file = config_file().string();
    const std::string alpha = make_folder("alpha", {}).string();
    const std::string beta = make_folder("beta", {}).string();
    // Builds one repository entry; concatenating two of them gives the files with duplicates.
    auto entry = [](const std::string& name, const std::string& path) {
        return "[[repositories]]\nname = '" + name + "'\npath = '" + path + "'\nencrypt = false\n";
    };
    struct Case {
        std::string name;
        std::string target_dir;
        std::string entries;
        int exit_code;
        std::string err;
        std::vector<std::string> catalog;  // names, when start-up goes on
    };
    // Relative paths end start-up with exit code 1. A duplicate costs only the later entry: it
    // brings a warning and the first entry stays. In the last case "ALPHA" has a path of its own,
    // yet it is turned down because names are compared without regard to letter case; the warning
    // quotes each name in its own spelling.
    const std::vector<Case> cases = {
        {"relative target_dir",
         "archive",
         "",
         1,
         "Error loading configuration: target_dir 'archive' is not an absolute path (in '" + file +
             "')\n",
         {}},
        {"relative repository path",
         archive().string(),
         entry("alpha", "src/alpha"),
         1,
         "Error loading configuration: the path 'src/alpha' of repository 'alpha' is not an "
         "absolute path (in '" +
             file + "')\n",
         {}},
        {"one path twice",
         archive().string(),
         entry("alpha", alpha) + entry("beta", alpha),
         0,
         "Warning: Failed to sync repo 'beta' from config to DB: another entry in '" + file +
             "' has the same path: 'alpha' with path '" + alpha + "'\n",
         {"alpha"}},
        {"one name twice",
         archive().string(),
         entry("alpha", alpha) + entry("alpha", beta),
         0,
         "Warning: Failed to sync repo 'alpha' from config to DB: another entry in '" + file +
             "' has the same name: 'alpha' with path '" + alpha + "'\n",
         {"alpha"}},
        {"one name in two letter cases",
         archive().string(),
         entry("alpha", alpha) + entry("ALPHA", beta),
         0,
         "Warning: Failed to sync repo 'ALPHA' from config to DB: another entry in '" + file +
             "' has the same name: 'alpha' with path '" + alpha + "'\n",
         {"alpha"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a catalog, otherwise rows synced by an earlier case would show
        // up among the names.
        fs::remove_all(archive());
        fs::create_directories(archive());
        // TOML does not allow [[repositories]] to extend an array already written as "repositories
        // = []", so the file holds one form or the other.
        write_config("target_dir = '" + c.target_dir + "'\nglobal_exclude = []\n" +
                     (c.entries.empty() ? "repositories = []\n" : c.entries));
        test::ProgramResult ran = kivo({"status"});
        EXPECT_EQ(ran.exit_code, c.exit_code) << ran.out;
        EXPECT_EQ(ran.err, c.err);
        std::vector<std::string> names;
        // Reads the catalog in the usual archive folder, also for the case whose target_dir is
        // relative.
        for (const Repository& row : catalog_rows()) {
            names.push_back(row.name);
        }
        EXPECT_EQ(names, c.catalog);
    }
}

TEST_F(HostileInputs, AnEmptiedOneWayFolderKeepsItsArchiveUntilTheEmptyingIsConfirmed) {
    const fs::path work = make_folder("work", {"a.txt", "b.txt"});
    const fs::path snap = make_folder("snap", {"s.txt"});
    ASSERT_NO_FATAL_FAILURE(register_folder("work", work));
    // The same emptying is later applied to a snapshot repository, as a contrast to the one-way
    // "work".
    ASSERT_NO_FATAL_FAILURE(register_folder("snap", snap, {"--snapshot"}));
    ASSERT_EQ(kivo({"run"}).exit_code, 0);

    // The drive is gone: its mount point is an empty folder.
    for (const fs::path& folder : {work, snap}) {
        // Removing and recreating the folder leaves the path valid, so kivo finds a readable
        // folder without files rather than a missing one.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    // The count comes from the last session: a.txt and b.txt make 2.
    const std::string refusal = "No files found in '" + work.string() +
                                "', where the last session archived 2: is a drive missing? The "
                                "archive is kept; to empty it, run again with --allow-empty";
    // A dry run refuses in the same way, so the problem shows before a real run is tried.
    test::ProgramResult dry = kivo({"run", "--dry-run"});
    EXPECT_EQ(dry.exit_code, 3);
    EXPECT_EQ(dry.err, "Error listing 'work': " + refusal + "\n");
    test::ProgramResult ran = kivo({"run"});
    EXPECT_EQ(ran.exit_code, 3);
    // The snapshot repository deletes nothing, so its run goes on.
    EXPECT_EQ(ran.err, "Error archiving 'work': " + refusal + "\n");

    // The restore proves that the refused runs left the archived files and their records usable.
    const fs::path restored = m_temp / "restored";
    test::ProgramResult restore = kivo({"restore", "-r", "work", "-d", restored.string()});
    ASSERT_EQ(restore.exit_code, 0) << restore.err;
    EXPECT_EQ(test::read_text(restored / "a.txt"), "content of a.txt\n");
    EXPECT_EQ(test::read_text(restored / "b.txt"), "content of b.txt\n");

    // The flag confirms that the emptying is meant. Only now does the one-way rule apply, and the
    // archived copies disappear along with their sources.
    test::ProgramResult confirmed = kivo({"run", "--repo", "work", "--allow-empty"});
    EXPECT_EQ(confirmed.exit_code, 0) << confirmed.err;
    EXPECT_FALSE(fs::exists(archive() / "work" / "a.txt"));
    EXPECT_FALSE(fs::exists(archive() / "work" / "b.txt"));
    // The snapshot copy outlives its source, and "--repo work" kept this run away from it anyway.
    EXPECT_EQ(test::read_text(archive() / "snap" / "s.txt"), "content of s.txt\n");
    // Once emptied, later runs have nothing to refuse.
    EXPECT_EQ(kivo({"run"}).exit_code, 0);
}

// Overwrites one page of the catalog: the root page of the file records.
void damage_file_records(const fs::path& catalog) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(catalog.string().c_str(), &db), SQLITE_OK);
    int64_t root_page = 0;
    int64_t page_size = 0;
    sqlite3_stmt* statement = nullptr;
    // SQLite records in sqlite_master on which page each table starts; together with the page size
    // this gives the place in the file.
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT rootpage, (SELECT page_size FROM pragma_page_size) "
                                 "FROM sqlite_master WHERE name = 'file_records'",
                                 -1, &statement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    root_page = sqlite3_column_int64(statement, 0);
    page_size = sqlite3_column_int64(statement, 1);
    sqlite3_finalize(statement);
    // The connection is closed before the file is changed directly, so SQLite has nothing open on
    // it during the write.
    sqlite3_close(db);
    // Page 1 holds the database header and the schema. Overwriting it would ruin the whole
    // catalog, while the test needs one that still opens and fails only when file records are
    // read.
    ASSERT_GT(root_page, 1);
    std::fstream file(catalog, std::ios::in | std::ios::out | std::ios::binary);
    // Pages are numbered from 1, so page n starts at (n - 1) * page_size. With pages of 4096
    // bytes, page 5 would start at byte 16384.
    file.seekp((root_page - 1) * page_size);
    // Fills the page completely, its header included. The first byte of a table page gives its
    // type, and 0xAB is none that SQLite knows.
    const std::string garbage(static_cast<size_t>(page_size), '\xAB');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    ASSERT_TRUE(file.good());
}

// The damage lies beyond what start-up reads, so the failure belongs to the repository and the
// exit code is 3, not 1.
TEST_F(HostileInputs, ADamagedCatalogPageFailsTheRunNamingTheCatalog) {
    std::vector<std::string> files;
    for (int i = 0; i < 200; ++i) {
        files.push_back("file-with-a-long-name-" + std::to_string(i) + ".txt");
    }
    const fs::path work = make_folder("work", files);
    ASSERT_NO_FATAL_FAILURE(register_folder("work", work));
    ASSERT_EQ(kivo({"run"}).exit_code, 0);
    ASSERT_NO_FATAL_FAILURE(damage_file_records(catalog_file()));
    // Taken after the first run, as the mark by which a second copy would be noticed.
    const auto archived = fs::last_write_time(archive() / "work" / files[0]);

    for (const bool dry : {true, false}) {
        SCOPED_TRACE(dry ? "dry run" : "run");
        test::ProgramResult ran = dry ? kivo({"run", "--dry-run"}) : kivo({"run"});
        EXPECT_EQ(ran.exit_code, 3);
        const std::string prefix = std::string(dry ? "Error listing" : "Error archiving") +
                                   " 'work': Failed to read the previous session from the "
                                   "catalog '" +
                                   catalog_file().string() + "': ";
        // One line for the whole failure, not one for each of the 200 files.
        ASSERT_EQ(test::lines_of(ran.err).size(), 1u) << ran.err;
        EXPECT_TRUE(ran.err.starts_with(prefix)) << ran.err;
        // The word comes from SQLite's own message for a corrupt database, which must reach the
        // user behind kivo's prefix.
        EXPECT_NE(ran.err.find("malformed"), std::string::npos) << ran.err;
    }
    // Nothing was copied again, and no session was added.
    EXPECT_EQ(fs::last_write_time(archive() / "work" / files[0]), archived);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(catalog_file().string().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    // The table of sessions has a root page of its own, so it can still be read. The count of 1 is
    // the run made before the damage.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM archives", -1, &statement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(statement, 0), 1);
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

TEST_F(HostileInputs, AnEmptiedCatalogIsRefusedWhereRepositoryFoldersExpectSessions) {
    ASSERT_NO_FATAL_FAILURE(register_folder("work", make_folder("work", {"a.txt"})));
    ASSERT_EQ(kivo({"run"}).exit_code, 0);
    // To SQLite a file of zero bytes is a valid new database, so opening it raises no error. Only
    // the folder "work" in the archive tells that sessions have been lost.
    fs::resize_file(catalog_file(), 0);

    const std::string line = "Database initialization failed: The catalog '" +
                             catalog_file().string() +
                             "' is empty, yet the archive folder holds repository folders such "
                             "as 'work' whose sessions it should list; restore kivo.db from a "
                             "copy before going on (archive folder '" +
                             archive().string() + "'; to use another folder, edit target_dir in '" +
                             config_file().string() + "')\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"status"}, std::vector<std::string>{"run"},
          std::vector<std::string>{"run", "--dry-run"}}) {
        SCOPED_TRACE(args.back());
        test::ProgramResult ran = kivo(args);
        EXPECT_EQ(ran.exit_code, 1);
        EXPECT_EQ(ran.err, line);
    }
    // The refused commands must not write a fresh schema either: the file would then no longer
    // look emptied, and the next start would go on.
    EXPECT_EQ(fs::file_size(catalog_file()), 0u);

    // Without repository folders an empty file is a catalog not yet written.
    fs::remove_all(archive() / "work");
    test::ProgramResult fresh = kivo({"status"});
    EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
    // The emptied catalog could not supply this row, so the repository was read back from
    // kivo.toml.
    EXPECT_EQ(catalog_rows().size(), 1u);
}

TEST_F(HostileInputs, EachFolderGitRefusesIsNamedAndTheSummarySaysTrackedFilesWereArchived) {
    // Two repositories with a broken .git, one of them with a nested one too.
    const fs::path first = make_folder("first", {"a.txt"});
    const fs::path second = make_folder("second", {"b.txt", "inner/c.txt"});
    // A .git file of this form sends git to another folder, here one that does not exist, so git
    // fails in all three places.
    for (const fs::path& broken : {first, second, second / "inner"}) {
        test::write_text(broken / ".git", "gitdir: " + (m_temp / "nowhere").string() + "\n");
    }
    // A repository with a tracked file and a damaged HEAD inside another
    // repository: git must not take the outer one for it.
    const fs::path outer = m_temp / "src" / "outer";
    test::git_init(outer);
    const fs::path fourth = outer / "fourth";
    test::git_init(fourth);
    test::write_text(fourth / "tracked.txt", "content of tracked.txt\n");
    test::git_commit(fourth, {"tracked.txt"});
    // Without a valid HEAD git no longer takes "fourth" for a repository and by default searches
    // the parent folders, where it would find "outer".
    test::write_text(fourth / ".git" / "HEAD", "garbage\n");
    // Real repositories, run where git cannot be found.
    const fs::path third = m_temp / "src" / "third";
    test::git_init(third);
    test::write_text(third / "d.txt", "content of d.txt\n");
    // As the sole entry of PATH, this folder leaves no git to be found.
    fs::create_directories(m_temp / "empty-bin");

    const std::string refused = "Warning: git could not list the tracked files of '";
    const std::string refused_end =
        "; folders where git fails are archived whole, as plain folders";
    const std::string broken_cause = "': git ls-files failed: fatal: not a git repository";
    const std::string missing =
        "Warning: Failed to execute git command: No such file or directory (os error 2); "
        "folders with a .git entry are archived whole, as plain folders";
    // The count is passed in as text because the wording changes between "1 folder" and "2
    // folders".
    auto included = [](const std::string& count) {
        return "  Tracked files were archived too: git could not read " + count +
               " with a .git entry\n";
    };
    struct Case {
        std::string name;
        std::map<std::string, std::optional<std::string>> env;
        // The start of each warning line, in order; each broken one ends alike.
        std::vector<std::string> warnings;
        std::vector<std::string> summaries;  // per repository, in order
    };
    // Summaries follow the order first, second, third, fourth. "second" counts 2 because its
    // nested folder fails as well, and "third" has none while git works. Without git there is one
    // shared cause, hence a single warning, and "third" now counts 1 too.
    const std::vector<Case> cases = {
        // Each folder git refuses has its own line, with git's reason.
        {"broken .git",
         {},
         {refused + first.string() + broken_cause, refused + second.string() + broken_cause,
          refused + (second / "inner").string() + broken_cause,
          refused + fs::canonical(fourth).string() + broken_cause},
         {included("1 folder"), included("2 folders"), "", included("1 folder")}},
        // Every folder with a .git fails then, the real repository too: said once.
        {"git missing",
         {{"PATH", (m_temp / "empty-bin").string()}},
         {missing},
         {included("1 folder"), included("2 folders"), included("1 folder"), included("1 folder")}},
    };
    // The order of registration sets the order of the runs, and so of the warnings compared below.
    ASSERT_NO_FATAL_FAILURE(register_folder("first", first));
    ASSERT_NO_FATAL_FAILURE(register_folder("second", second));
    ASSERT_NO_FATAL_FAILURE(register_folder("third", fs::canonical(third)));
    ASSERT_NO_FATAL_FAILURE(register_folder("fourth", fs::canonical(fourth)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool dry : {true, false}) {
            SCOPED_TRACE(dry ? "dry run" : "run");
            std::vector<std::string> args = {"run"};
            if (dry) {
                args.push_back("--dry-run");
            }
            test::ProgramResult all = kivo(args, c.env);
            // Trouble with git is a warning, not a failed repository: everything gets archived and
            // the exit code stays 0.
            EXPECT_EQ(all.exit_code, 0) << all.err;
            const std::vector<std::string> lines = test::lines_of(all.err);
            ASSERT_EQ(lines.size(), c.warnings.size()) << all.err;
            for (size_t i = 0; i < lines.size(); ++i) {
                EXPECT_TRUE(lines[i].starts_with(c.warnings[i])) << lines[i];
                // Only the case without git expects a single warning, and that warning is
                // complete, so start and end both match the full line. The other lines have git's
                // own words in the middle, of which only the beginning is checked.
                EXPECT_TRUE(lines[i].ends_with(c.warnings.size() == 1 ? missing : refused_end))
                    << lines[i];
            }
            // Each repository's report says it, right after its totals.
            const std::vector<std::string> names = {"first", "second", "third", "fourth"};
            for (size_t i = 0; i < names.size(); ++i) {
                const std::string heading =
                    (dry ? "Dry run for repository: " : "Archiving repository: ") + names[i];
                const size_t at = all.out.find(heading);
                ASSERT_NE(at, std::string::npos) << all.out;
                // A blank line ends each report. Taking one character beyond the start of that gap
                // keeps the newline of the last line, which the expected summaries also end with.
                const size_t end = all.out.find("\n\n", at);
                const std::string report = all.out.substr(at, end - at + 1);
                // An empty summary means the sentence must not appear anywhere in that report.
                if (c.summaries[i].empty()) {
                    EXPECT_EQ(report.find("Tracked files"), std::string::npos) << report;
                } else {
                    EXPECT_TRUE(report.ends_with(c.summaries[i])) << report;
                }
            }
        }
    }
    // Archived as plain folders, the tracked files too.
    EXPECT_EQ(test::read_text(archive() / "first" / "a.txt"), "content of a.txt\n");
    EXPECT_EQ(test::read_text(archive() / "second" / "inner" / "c.txt"),
              "content of inner/c.txt\n");
    EXPECT_EQ(test::read_text(archive() / "third" / "d.txt"), "content of d.txt\n");
    EXPECT_EQ(test::read_text(archive() / "fourth" / "tracked.txt"), "content of tracked.txt\n");
}

// A repository another user owns: git refuses to read it ("dubious
// ownership"). Needs root to hand the folder to another user.
TEST_F(HostileInputs, ARepositoryGitRefusesForItsOwnerIsNamedWithGitsFirstLine) {
    const fs::path theirs = m_temp / "src" / "theirs";
    test::git_init(theirs);
    test::write_text(theirs / "tracked.txt", "content of tracked.txt\n");
    test::git_commit(theirs, {"tracked.txt"});
    test::write_text(theirs / "local.txt", "content of local.txt\n");
    // Comes after the commit and the last write, because git would refuse to work in the folder
    // from here on. Where chown is not permitted the test is skipped, not failed.
    if (test::run_program({"chown", "-R", "12345:12345", theirs.string()}).exit_code != 0) {
        GTEST_SKIP() << "handing a folder to another user needs root";
    }
    ASSERT_NO_FATAL_FAILURE(register_folder("theirs", fs::canonical(theirs)));
    // When git runs as root it also accepts the owner named in SUDO_UID. Unsetting it leaves the
    // real owner of the folder as the deciding fact, even if the tests were started through sudo.
    test::ProgramResult ran = kivo({"run"}, {{"SUDO_UID", std::nullopt}});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    const std::vector<std::string> lines = test::lines_of(ran.err);
    // Git follows this error with advice on several further lines; just its first line may reach
    // the warning.
    ASSERT_EQ(lines.size(), 1u) << ran.err;
    EXPECT_EQ(lines[0], "Warning: git could not list the tracked files of '" +
                            fs::canonical(theirs).string() +
                            "': git ls-files failed: fatal: detected dubious ownership in "
                            "repository at '" +
                            fs::canonical(theirs).string() +
                            "'; folders where git fails are archived whole, as plain folders");
    EXPECT_NE(ran.out.find("  Tracked files were archived too: git could not read 1 folder with "
                           "a .git entry\n"),
              std::string::npos)
        << ran.out;
    // The committed file is in the archive too, since the folder was treated as a plain one.
    EXPECT_EQ(test::read_text(archive() / "theirs" / "tracked.txt"), "content of tracked.txt\n");
}

TEST_F(HostileInputs, NamesWithControlCharactersArePrintedEscapedAndKeptInJson) {
    // A name with a line break that would print a forged entry, one with an
    // escape sequence that would turn the terminal red, in a folder whose
    // own name holds one too.
    const std::string forged = "evil\n  new              9 B  forged.txt";
    const std::string red = "red\x1b[31mname.txt";
    // The doubled backslash makes this the visible text: a backslash, "x0a" and the rest of the
    // name, all on one line.
    const std::string forged_shown = "evil\\x0a  new              9 B  forged.txt";
    const std::string red_shown = "red\\x1b[31mname.txt";
    const fs::path folder = make_folder("pro\x1b[1mj", {"ok.txt"});
    ASSERT_NO_FATAL_FAILURE(register_folder("proj", folder, {"--snapshot"}));
    // This first session holds only ok.txt, so the two odd names count as new in the next one and
    // show up in "diff" with a "+".
    ASSERT_EQ(kivo({"run"}).exit_code, 0);
    test::write_text(folder / forged, "forged\n");
    test::write_text(folder / red, "red\n");
    // The escaped name is joined to the real parent path, because only the last component contains
    // a control character.
    const std::string folder_shown = fs::path(folder).parent_path().string() + "/pro\\x1b[1mj";

    // Has to come before the real run: once the files are archived, a dry run would no longer list
    // them as new.
    const test::ProgramResult dry = kivo({"run", "--dry-run"});
    const test::ProgramResult ran = kivo({"run"});
    struct Case {
        std::string name;
        test::ProgramResult result;
        std::vector<std::string> shown;  // escaped texts the output holds
    };
    // The remaining commands run while the table is being built, hence after the second session
    // they report on.
    const std::vector<Case> cases = {
        {"dry run", dry, {folder_shown, forged_shown, red_shown}},
        {"run", ran, {"Archiving repository: proj (" + folder_shown + ")"}},
        {"status", kivo({"status"}), {"  Path       : " + folder_shown}},
        {"ls", kivo({"ls", "--repo", "proj"}), {forged_shown, red_shown}},
        {"find", kivo({"find", "--repo", "proj", "evil*", "red*"}), {forged_shown, red_shown}},
        {"diff", kivo({"diff", "--repo", "proj"}), {"+ " + forged_shown, "+ " + red_shown}},
        {"explain",
         kivo({"explain", "--repo", "proj", forged, red}),
         {forged_shown + ": archived", red_shown + ": archived"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result.exit_code, 0) << c.result.err;
        for (const std::string& text : {c.result.out, c.result.err}) {
            for (char byte : text) {
                // Every byte below 0x20 except the newline counts as a control character. The cast
                // matters where char is signed: bytes of UTF-8 text from 0x80 up would otherwise
                // be negative and fail.
                EXPECT_TRUE(byte == '\n' || static_cast<unsigned char>(byte) >= 0x20) << text;
            }
            // The forged entry never stands on a line of its own.
            for (const std::string& line : test::lines_of(text)) {
                EXPECT_FALSE(line.starts_with("  new              9 B  forged")) << text;
            }
        }
        for (const std::string& shown : c.shown) {
            EXPECT_NE(c.result.out.find(shown), std::string::npos) << shown << "\n" << c.result.out;
        }
    }
    // A document keeps the names as they are: it round-trips.
    const test::ProgramResult listed = kivo({"ls", "--repo", "proj", "--json"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    // JSON has escapes of its own for these characters, so a parser gets back the exact name. The
    // raw string keeps the backslashes as they appear in the output.
    EXPECT_NE(listed.out.find(R"("path":"evil\n  new              9 B  forged.txt")"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find(R"("path":"red\u001b[31mname.txt")"), std::string::npos)
        << listed.out;
    // Escaping concerns the display alone: the archived file has the real name, line break
    // included.
    EXPECT_EQ(test::read_text(archive() / "proj" / forged), "forged\n");
}

}  // namespace
}  // namespace kivo
