/*
 * Opens real SQLite catalogs in temporary folders and checks what ends up on disk: schema text,
 * query plans, file modes, migrations, open errors and transaction results. A test typically
 * prepares a folder, sometimes with a hand-made kivo.db written over a raw connection, then opens
 * it as a catalog and reads the outcome back with plain SQL or the catalog operations. Notices
 * given during an open are collected in a vector, so silence can be checked as well as wording.
 * Inner blocks close one connection before the file is read or opened again. Where a test must
 * prove that rows were committed, it looks through a second catalog on the same folder.
 */
#include <gtest/gtest.h>

#include <optional>

#include <filesystem>
#include <string>
#include <vector>

#include "catalog_test_util.h"
#include "db/catalog.h"
#include "db/catalog_ops.h"
#include "db/sqlite.h"
#include "platform/text.h"
#include "support/skip_on_windows.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::exec_or_fail;
using test::open_or_fail;
using test::query_int;
using test::query_text;
using test::raw_connection;
using test::TempDir;

// Compared as the sole element of the notices vector, so the migration test fails on a changed
// word, a second line or a repeated one.
constexpr const char* k_migration_line =
    "Database migrated: Added one_way_sync column to repositories.";

// How SQLite stores the three CREATE TABLE statements in sqlite_master.
const char* const k_stored_repositories =
    "CREATE TABLE repositories (\n"
    "                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "                name TEXT NOT NULL UNIQUE,\n"
    "                path TEXT NOT NULL UNIQUE,\n"
    "                encrypt INTEGER NOT NULL,\n"
    "                one_way_sync INTEGER NOT NULL DEFAULT 1,\n"
    "                created_at TEXT NOT NULL\n"
    "            )";
// SQLite keeps the body of the statement as it was written, line breaks and indentation included,
// so reformatting the SQL that creates the table breaks the comparison even when the columns stay
// the same. The text is also run as it stands to build an older catalog by hand.
const char* const k_stored_archives =
    "CREATE TABLE archives (\n"
    "                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "                repo_id INTEGER NOT NULL,\n"
    "                timestamp TEXT NOT NULL,\n"
    "                file_count INTEGER NOT NULL,\n"
    "                total_size INTEGER NOT NULL,\n"
    "                master_hash TEXT,\n"
    "                FOREIGN KEY(repo_id) REFERENCES repositories(id) ON DELETE CASCADE\n"
    "            )";
const char* const k_stored_file_records_index =
    "CREATE INDEX file_records_archive_id ON file_records(archive_id)";
// The trailing file_size lets a size lookup by session and path be answered from the index alone;
// the plan test expects COVERING INDEX for that query and would fail without this column.
const char* const k_stored_file_records_session_path_index =
    "CREATE INDEX file_records_session_path ON file_records(archive_id, relative_path, "
    "file_size)";
// WITHOUT ROWID stores the rows in the primary key's own tree, so this table adds one row to
// sqlite_master and no automatic index. The total of 9 is four tables, sqlite_sequence, two
// automatic indexes for the UNIQUE columns of repositories and two named indexes.
const char* const k_stored_recorded_paths =
    "CREATE TABLE recorded_paths (\n"
    "                repo_id INTEGER NOT NULL,\n"
    "                path TEXT NOT NULL,\n"
    "                PRIMARY KEY(repo_id, path),\n"
    "                FOREIGN KEY(repo_id) REFERENCES repositories(id) ON DELETE CASCADE\n"
    "            ) WITHOUT ROWID";
// iv, salt and permissions may be NULL. The permissions line is cut out of this text elsewhere to
// make an older table, so its spacing matters there too.
const char* const k_stored_file_records =
    "CREATE TABLE file_records (\n"
    "                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "                archive_id INTEGER NOT NULL,\n"
    "                relative_path TEXT NOT NULL,\n"
    "                file_size INTEGER NOT NULL,\n"
    "                mtime INTEGER NOT NULL,\n"
    "                sha256_hash TEXT NOT NULL,\n"
    "                iv TEXT,\n"
    "                salt TEXT,\n"
    "                permissions INTEGER,\n"
    "                FOREIGN KEY(archive_id) REFERENCES archives(id) ON DELETE CASCADE\n"
    "            )";

// Works for indexes as well as tables, since sqlite_master lists both by name. The name is pasted
// into the SQL unescaped, so it must not contain a quote. A name that does not exist yields no
// row, which query_text reports as a test failure.
std::string stored_sql(SqliteConnection& connection, const std::string& table) {
    return query_text(connection, "SELECT sql FROM sqlite_master WHERE name = '" + table + "'");
}

TEST(CatalogStore, CreatesDeepMissingFolderWithTheSchemaTextAndSettings) {
    TempDir temp;
    // None of the three levels exists yet, so opening has to create the parents and not just the
    // last folder.
    fs::path folder = temp / "a" / "b" / "c";
    std::vector<std::string> notices;
    Catalog catalog = open_or_fail(folder, &notices);

    EXPECT_TRUE(fs::is_regular_file(folder / "kivo.db"));
    EXPECT_TRUE(notices.empty());
    // The settings below belong to a connection and not to the file, so they have to be read
    // through the catalog's own connection; a raw one would show its own values.
    SqliteConnection& db = catalog.connection();
    EXPECT_EQ(stored_sql(db, "repositories"), k_stored_repositories);
    EXPECT_EQ(stored_sql(db, "archives"), k_stored_archives);
    EXPECT_EQ(stored_sql(db, "file_records"), k_stored_file_records);
    // The automatic UNIQUE indexes, AUTOINCREMENT's sequence table, the
    // indexes of records by session and by session and path, and the table of
    // recorded paths.
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM sqlite_master"), 9);
    EXPECT_EQ(stored_sql(db, "file_records_archive_id"), k_stored_file_records_index);
    EXPECT_EQ(stored_sql(db, "file_records_session_path"),
              k_stored_file_records_session_path_index);
    EXPECT_EQ(stored_sql(db, "recorded_paths"), k_stored_recorded_paths);
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'"),
              1);
    // SQLite ignores ON DELETE CASCADE unless this is on for the connection that deletes.
    EXPECT_EQ(query_int(db, "PRAGMA foreign_keys"), 1);
    // In milliseconds: a statement that meets another connection's lock keeps trying for up to
    // five seconds before it fails as busy.
    EXPECT_EQ(query_int(db, "PRAGMA busy_timeout"), 5000);
}

// The whole plan of a query, its steps joined by "; ".
std::string query_plan(Catalog& catalog, const std::string& query) {
    // The prefix makes SQLite describe the query instead of running it, so the ids and paths in
    // the query need not exist.
    Result<SqliteStatement> plan =
        SqliteStatement::prepare(catalog.connection(), "EXPLAIN QUERY PLAN " + query);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(plan.ok()) << plan.error();
    std::string steps;
    // Tests whether prepare succeeded, which does not change inside the loop. A failed prepare
    // skips it and gives an empty plan; otherwise the break ends it, at the last row or at an
    // error. A plan cut short by an error then shows up as a mismatch in the caller.
    while (plan) {
        Result<bool> row = plan->step();
        if (!row.ok() || !*row) {
            break;
        }
        // Column 3 is the step's text.
        steps += (steps.empty() ? "" : "; ") + plan->column_text(3).value();
    }
    return steps;
}

// Every read of records goes through an index, and none walks the records of
// every session: a session's records in id order (a run, a restore) through
// the index by session, in path order (listings, comparisons) through the
// index by session and path, and the sessions holding a path (find) one
// lookup per session.
TEST(CatalogStore, ReadsOfRecordsUseTheirIndex) {
    TempDir temp;
    Catalog catalog = open_or_fail(temp.path());
    // Entries of the index by session with equal archive_id are ordered by rowid, which is id, so
    // the first query needs no sort. With two sessions in the IN list, paths from both must be
    // merged, hence the temporary B-tree. In the last query CROSS JOIN fixes archives as the outer
    // loop: it is walked by descending id, each session costs one lookup, and LIMIT 1 can stop at
    // the newest session holding the path. The strings are SQLite's own wording and must match
    // exactly.
    const struct {
        const char* query;
        const char* plan;
    } cases[] = {
        {"SELECT id, relative_path, sha256_hash FROM file_records WHERE archive_id = 1 ORDER BY id",
         "SEARCH file_records USING INDEX file_records_archive_id (archive_id=?)"},
        {"SELECT relative_path, sha256_hash FROM file_records WHERE archive_id = 1 ORDER BY "
         "relative_path",
         "SEARCH file_records USING INDEX file_records_session_path (archive_id=?)"},
        {"SELECT relative_path, sha256_hash FROM file_records WHERE archive_id IN (1, 2) ORDER BY "
         "relative_path, archive_id",
         "SEARCH file_records USING INDEX file_records_archive_id (archive_id=?); USE TEMP "
         "B-TREE FOR ORDER BY"},
        {"SELECT path FROM recorded_paths WHERE repo_id = 1 ORDER BY path",
         "SEARCH recorded_paths USING PRIMARY KEY (repo_id=?)"},
        {"SELECT file_size FROM file_records WHERE archive_id = 1 AND relative_path = 'a'",
         "SEARCH file_records USING COVERING INDEX file_records_session_path (archive_id=? AND "
         "relative_path=?)"},
        {"SELECT f.sha256_hash FROM archives a CROSS JOIN file_records f ON f.archive_id = a.id "
         "AND f.relative_path = 'a' WHERE a.repo_id = 1 ORDER BY a.id DESC LIMIT 1",
         "SCAN a; SEARCH f USING INDEX file_records_session_path (archive_id=? AND "
         "relative_path=?)"},
    };
    // A mismatch prints its query and the remaining cases still run.
    for (const auto& c : cases) {
        EXPECT_EQ(query_plan(catalog, c.query), c.plan) << c.query;
    }
}

TEST(CatalogStore, WhatTheCatalogCreatesIsOwnerOnlyAndWhatExistedIsLeft) {
    KIVO_SKIP_ON_WINDOWS("Windows has no POSIX permission bits");
    TempDir temp;
    // Mode 0600; the folder made by the catalog is expected to be 0700.
    const fs::perms file_mode = fs::perms::owner_read | fs::perms::owner_write;
    { Catalog catalog = open_or_fail(temp / "made"); }
    EXPECT_EQ(fs::status(temp / "made").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(temp / "made" / "kivo.db").permissions(), file_mode);

    // The user's own folder and catalog file keep their modes.
    const fs::perms shared = file_mode | fs::perms::group_read;
    // Now 0640, which differs from the 0600 given at creation, so a reopen that set the mode again
    // would be noticed.
    fs::permissions(temp / "made" / "kivo.db", shared);
    fs::create_directories(temp / "own");
    // Mode 0770 on a folder that exists but has no catalog yet: opening adds kivo.db inside and
    // must leave the folder's mode alone.
    fs::permissions(temp / "own", fs::perms::owner_all | fs::perms::group_all);
    { Catalog catalog = open_or_fail(temp / "made"); }
    { Catalog catalog = open_or_fail(temp / "own"); }
    EXPECT_EQ(fs::status(temp / "made" / "kivo.db").permissions(), shared);
    EXPECT_EQ(fs::status(temp / "own").permissions(), fs::perms::owner_all | fs::perms::group_all);
}

TEST(CatalogStore, ReopeningACurrentCatalogChangesNothingAndSaysNothing) {
    TempDir temp;
    {
        Catalog catalog = open_or_fail(temp.path());
        // one_way_sync is stored as false, the opposite of the column's default of 1, so reading
        // false after the reopen shows that the stored value was kept and not filled in again.
        ASSERT_TRUE(add_repository(catalog, "proj", "/src/proj", true, false).ok());
    }
    // Taken after the block above has closed the connection, so the file holds everything that was
    // written.
    std::string before = test::read_text(temp / "kivo.db");
    std::vector<std::string> notices;
    {
        Catalog catalog = open_or_fail(temp.path(), &notices);
        auto repositories = list_repositories(catalog);
        ASSERT_TRUE(repositories.ok()) << repositories.error();
        ASSERT_EQ(repositories->size(), 1u);
        EXPECT_TRUE(repositories->at(0).encrypt);
        EXPECT_FALSE(repositories->at(0).one_way_sync);
    }
    EXPECT_TRUE(notices.empty());
    // Compares the whole file byte for byte, so a reopen that changed a page would be caught even
    // if the rows still read the same.
    EXPECT_EQ(test::read_text(temp / "kivo.db"), before);
}

TEST(CatalogStore, MigratesACatalogWithoutOneWaySyncOnce) {
    TempDir temp;
    {
        // The block closes this connection before the catalog is opened, so the migration meets a
        // finished file and no competing lock.
        SqliteConnection old = raw_connection(temp / "kivo.db");
        // Only repositories exists, and it lacks one_way_sync, so a single open has to add the
        // column and create every other table and index.
        exec_or_fail(old,
                     "CREATE TABLE repositories (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT "
                     "NOT NULL UNIQUE, path TEXT NOT NULL UNIQUE, encrypt INTEGER NOT NULL, "
                     "created_at TEXT NOT NULL)");
        exec_or_fail(old,
                     "INSERT INTO repositories (name, path, encrypt, created_at) VALUES "
                     "('one', '/one', 0, '2023-01-01T00:00:00+00:00'), "
                     "('two', '/two', 1, '2023-01-02T00:00:00+00:00')");
    }

    std::vector<std::string> notices;
    {
        Catalog catalog = open_or_fail(temp.path(), &notices);
        EXPECT_EQ(notices, std::vector<std::string>{k_migration_line});
        auto repositories = list_repositories(catalog);
        ASSERT_TRUE(repositories.ok()) << repositories.error();
        ASSERT_EQ(repositories->size(), 2u);
        // The old rows never had a value for this column; they read as true because the added
        // column defaults to 1.
        for (const Repository& repository : *repositories) {
            EXPECT_TRUE(repository.one_way_sync) << repository.name;
        }
        // The second row was inserted with encrypt 1, so this shows that the existing values
        // survived the change of the table.
        EXPECT_TRUE(repositories->at(1).encrypt);
        // New rows still take their own value.
        auto added = add_repository(catalog, "three", "/three", false, false);
        ASSERT_TRUE(added.ok()) << added.error();
        EXPECT_EQ(query_int(catalog.connection(),
                            "SELECT one_way_sync FROM repositories WHERE name = 'three'"),
                  0);
        // The missing tables and the index were created alongside.
        EXPECT_EQ(stored_sql(catalog.connection(), "archives"), k_stored_archives);
        EXPECT_EQ(stored_sql(catalog.connection(), "file_records_archive_id"),
                  k_stored_file_records_index);
        EXPECT_EQ(stored_sql(catalog.connection(), "file_records_session_path"),
                  k_stored_file_records_session_path_index);
        EXPECT_EQ(stored_sql(catalog.connection(), "recorded_paths"), k_stored_recorded_paths);
    }

    // Opening appends to the vector, so the line from the first open must go before the second
    // open can be checked for silence.
    notices.clear();
    Catalog again = open_or_fail(temp.path(), &notices);
    EXPECT_TRUE(notices.empty());
}

TEST(CatalogStore, RecordsOfAnOlderCatalogGainEmptyPermissionBitsSilently) {
    TempDir temp;
    std::string old_records = k_stored_file_records;
    // The literal must match the line in k_stored_file_records to the space. If it did not, find
    // would return npos and erase would throw, so a change of layout there stops the test here.
    old_records.erase(old_records.find("                permissions INTEGER,\n"),
                      std::string("                permissions INTEGER,\n").size());
    {
        SqliteConnection old = raw_connection(temp / "kivo.db");
        // Repositories and archives are built in their current form, leaving the missing
        // permissions column as the difference to the existing tables.
        exec_or_fail(old, k_stored_repositories);
        exec_or_fail(old, k_stored_archives);
        exec_or_fail(old, old_records);
        // In an empty AUTOINCREMENT table the first id is 1, which is why the archive can name
        // repository 1 and the record archive 1. The statements run in one call, in the order
        // their foreign keys need.
        exec_or_fail(old,
                     "INSERT INTO repositories (name, path, encrypt, created_at) VALUES ('one', "
                     "'/one', 0, 't'); INSERT INTO archives (repo_id, timestamp, file_count, "
                     "total_size) VALUES (1, 't', 1, 1); INSERT INTO file_records (archive_id, "
                     "relative_path, file_size, mtime, sha256_hash) VALUES (1, 'old', 1, 0, 'h')");
    }
    std::vector<std::string> notices;
    Catalog catalog = open_or_fail(temp.path(), &notices);
    EXPECT_TRUE(notices.empty());

    const std::string_view texts[] = {"new", "h"};
    NewFileRecord fresh;
    fresh.relative_path = texts[0];
    fresh.sha256_hash = texts[1];
    // Octal, so rwxr-x---; the expected value below is written the same way and compares as the
    // same integer, 488.
    fresh.permissions = 0750;
    ASSERT_TRUE(insert_file_records(catalog, 1, 1, [&](size_t) { return fresh; }).ok());
    Result<std::vector<FileRecord>> records = list_file_records(catalog, 1);
    ASSERT_TRUE(records.ok()) << records.error();
    ASSERT_EQ(records->size(), 2u);
    // The old record comes first although \"new\" sorts before \"old\", so the list follows
    // insertion and not the path. Its column was added without a value and must read as absent,
    // not as a mode of 0.
    EXPECT_EQ(records->at(0).permissions, std::nullopt);
    EXPECT_EQ(records->at(1).permissions, std::optional<uint32_t>(0750));
}

TEST(CatalogStore, OpenFailuresNameTheirStep) {
    KIVO_SKIP_ON_WINDOWS("the standard library cannot make symbolic links here");
    TempDir temp;
    test::write_text(temp / "plain-file", "x");
    // SQLite does not read the header when it opens a file, so this content gets past the open and
    // fails at the first statement, the creation of repositories.
    test::write_text(temp / "not-a-db" / "kivo.db", std::string(4096, 'z'));
    fs::create_directories(temp / "db-is-folder" / "kivo.db");
    // The target is never created. The link itself occupies the name, so creating the folder fails
    // with \"File exists\".
    fs::create_symlink(temp / "nowhere", temp / "dangling");
    // kivo.db as a link to another folder's catalog: never opened through it.
    fs::create_directories(temp / "db-is-link");
    // The target exists and is not a database. Following the link would therefore give \"file is
    // not a database\", and the different message expected below shows that the link itself was
    // refused.
    fs::create_symlink(temp / "not-a-db" / "kivo.db", temp / "db-is-link" / "kivo.db");

    struct Case {
        fs::path folder;
        std::string setup;  // run on a raw kivo.db in the folder first, when not empty
        std::string expected;
    };
    // The cases run roughly in the order of the opening steps: folder, file, tables, index, column
    // check, migrations. The setups take a name that a later step needs. A view named repositories
    // gets past table creation and fails later: when its columns are read, if the table beneath it
    // is gone, or when one_way_sync is to be added to it. The os error numbers are those of Linux,
    // and the name of 300 characters exceeds its limit of 255 bytes.
    const std::vector<Case> cases = {
        {temp / "plain-file" / "sub", "",
         "Failed to create database directory: Not a directory (os error 20)"},
        {temp / std::string(300, 'n'), "",
         "Failed to create database directory: File name too long (os error 36)"},
        {temp / "dangling", "", "Failed to create database directory: File exists (os error 17)"},
        {temp / "plain-file", "", "Failed to open SQLite database: unable to open database file"},
        {temp / "db-is-folder", "",
         "Failed to open SQLite database: '" + path_to_text(temp / "db-is-folder" / "kivo.db") +
             "' is a folder, not a regular file"},
        {temp / "db-is-link", "",
         "Failed to open SQLite database: '" + path_to_text(temp / "db-is-link" / "kivo.db") +
             "' is a symbolic link, not a regular file"},
        {temp / "not-a-db", "", "Failed to create repositories table: file is not a database"},
        {temp / "index-archives", "CREATE TABLE other (x); CREATE INDEX archives ON other (x);",
         "Failed to create archives table: there is already an index named archives"},
        {temp / "index-file-records",
         "CREATE TABLE other (x); CREATE INDEX file_records ON other (x);",
         "Failed to create file_records table: there is already an index named file_records"},
        {temp / "table-named-like-the-index", "CREATE TABLE file_records_archive_id (x);",
         "Failed to create file_records index: there is already a table named "
         "file_records_archive_id"},
        {temp / "dangling-view",
         "CREATE TABLE gone (x); CREATE VIEW repositories AS SELECT x FROM gone; DROP TABLE gone;",
         "Failed to check table info: no such table: main.gone"},
        {temp / "paths-view", "CREATE VIEW recorded_paths AS SELECT 1 AS path;",
         "Failed to migrate database (adding recorded_paths table): cannot modify recorded_paths "
         "because it is a view"},
        {temp / "view", "CREATE VIEW repositories AS SELECT 1 AS id;",
         "Failed to migrate database (adding one_way_sync column): Cannot add a column to a "
         "view"},
    };
    for (const Case& c : cases) {
        if (!c.setup.empty()) {
            // Also creates the folder. The connection closes at the end of this block, before the
            // catalog opens the same file.
            SqliteConnection raw = raw_connection(c.folder / "kivo.db");
            exec_or_fail(raw, c.setup);
        }
        std::vector<std::string> notices;
        // Called directly because open_or_fail aborts the whole process when opening fails.
        Result<Catalog> opened = open_catalog(
            path_to_text(c.folder), [&](const std::string& line) { notices.push_back(line); });
        ASSERT_FALSE(opened.ok()) << c.folder;
        EXPECT_EQ(opened.error(), c.expected) << c.folder;
        // Applies to the migration failures too: a change that did not go through must not be
        // announced.
        EXPECT_TRUE(notices.empty());
    }
}

// Counts on the catalog's own connection, so rows of its open transaction are included. To see
// only committed rows, pass a second catalog opened on the same folder.
int64_t repository_count(Catalog& catalog) {
    return query_int(catalog.connection(), "SELECT count(*) FROM repositories");
}

TEST(CatalogTransaction, RollsBackWhenLeftWithoutCommit) {
    TempDir temp;
    Catalog catalog = open_or_fail(temp.path());
    {
        Result<CatalogTransaction> transaction = begin_transaction(catalog);
        ASSERT_TRUE(transaction.ok()) << transaction.error();
        ASSERT_TRUE(add_repository(catalog, "proj", "/proj", false, true).ok());
        // The row is visible inside the transaction, so the 0 after the block comes from the
        // rollback and not from an insert that never happened.
        EXPECT_EQ(repository_count(catalog), 1);
    }
    EXPECT_EQ(repository_count(catalog), 0);
    // The connection is back in autocommit mode: a plain write sticks.
    ASSERT_TRUE(add_repository(catalog, "proj", "/proj", false, true).ok());
    Catalog other = open_or_fail(temp.path());
    EXPECT_EQ(repository_count(other), 1);
}

TEST(CatalogTransaction, CommitKeepsEveryWriteAndAMovedTransactionCommitsOnce) {
    TempDir temp;
    Catalog catalog = open_or_fail(temp.path());
    // Declared outside the block so that the emptied object outlives the transaction that took
    // over from it.
    std::optional<CatalogTransaction> moved_from;
    {
        Result<CatalogTransaction> begun = begin_transaction(catalog);
        ASSERT_TRUE(begun.ok()) << begun.error();
        moved_from.emplace(std::move(begun).value());
        // Ownership has now passed from begun through *moved_from to this object. All three are
        // destroyed at some point, but only this one may end the transaction.
        CatalogTransaction transaction = std::move(*moved_from);
        auto repo = add_repository(catalog, "proj", "/proj", false, true);
        ASSERT_TRUE(repo.ok()) << repo.error();
        // The session's totals agree with the records added below: 2 files of 15 bytes make 30.
        auto session = create_archive_session(catalog, *repo, 2, 30, std::nullopt);
        ASSERT_TRUE(session.ok()) << session.error();
        for (const char* path : {"a.txt", "b.txt"}) {
            Status inserted = insert_file_record(catalog, *session, path, 15, 0,
                                                 std::string(64, 'a'), std::nullopt, std::nullopt);
            ASSERT_TRUE(inserted.ok()) << inserted.error();
        }
        // Commits before the block ends, so the destructors of transaction and begun run with
        // nothing left to roll back.
        Status committed = transaction.commit();
        ASSERT_TRUE(committed.ok()) << committed.error();
    }
    // A later transaction is open when the moved-from one goes: it must not
    // end (roll back) what it no longer owns.
    Result<CatalogTransaction> later = begin_transaction(catalog);
    ASSERT_TRUE(later.ok()) << later.error();
    ASSERT_TRUE(add_repository(catalog, "later", "/later", false, true).ok());
    // Destroys the moved-from object while the later transaction is open on the same connection. A
    // ROLLBACK issued here would discard the \"later\" row and make the commit below fail.
    moved_from.reset();
    Status committed = later->commit();
    ASSERT_TRUE(committed.ok()) << committed.error();

    // Seen from a second connection, so the rows are in the file.
    Catalog other = open_or_fail(temp.path());
    // One repository from each transaction: \"proj\" and \"later\".
    EXPECT_EQ(repository_count(other), 2);
    EXPECT_EQ(query_int(other.connection(), "SELECT count(*) FROM file_records"), 2);
}

TEST(CatalogTransaction, ASecondBeginFailsWithSqlitesMessage) {
    TempDir temp;
    Catalog catalog = open_or_fail(temp.path());
    Result<CatalogTransaction> first = begin_transaction(catalog);
    ASSERT_TRUE(first.ok()) << first.error();
    // The failed begin must leave the first transaction untouched, which the insert and the commit
    // below confirm.
    Result<CatalogTransaction> second = begin_transaction(catalog);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "cannot start a transaction within a transaction");
    ASSERT_TRUE(add_repository(catalog, "proj", "/proj", false, true).ok());
    ASSERT_TRUE(first->commit().ok());
    EXPECT_EQ(repository_count(catalog), 1);
}

}  // namespace
}  // namespace kivo
