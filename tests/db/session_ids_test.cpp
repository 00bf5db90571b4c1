// Which session ids the catalog has handed out: the AUTOINCREMENT counter
// still counts a dropped newest session, and a catalog built without a
// counter falls back to the highest id it keeps.
#include "db/session_ids.h"

#include <gtest/gtest.h>

#include <string>

#include "catalog_test_util.h"
#include "db/catalog_ops.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

using test::exec_or_fail;
using test::open_or_fail;
using test::raw_connection;
using test::TempDir;

// ASSERT_ macros need a void function, so a failed lookup is recorded with EXPECT_ and the call
// goes on to return -1. No test here expects -1, so the caller's own comparison fails as well.
int64_t highest(Catalog& catalog) {
    Result<int64_t> issued = highest_session_id_issued(catalog);
    EXPECT_TRUE(issued.ok()) << issued.error();
    return issued.ok() ? *issued : -1;
}

TEST(SessionIds, TheCounterRemembersDroppedSessionsAcrossAReopen) {
    TempDir temp;
    {
        // The inner scope closes this catalog before the path is opened again below, so the second
        // answer has to come from the file and not from state kept in memory.
        Catalog catalog = open_or_fail(temp.path());
        EXPECT_EQ(highest(catalog), 0);  // none ever
        Result<int64_t> repo = add_repository(catalog, "work", "/src/work", false, true);
        ASSERT_TRUE(repo.ok()) << repo.error();
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(create_archive_session(catalog, *repo, 1, 1, std::nullopt).ok());
        }
        // The newest two go, as an unregistered repository's would.
        exec_or_fail(catalog.connection(), "DELETE FROM archives WHERE id > 1");
        // Only session 1 is left in the table, so its highest id would give 1. The answer 3 has to
        // come from the counter, which SQLite does not lower when rows are deleted.
        EXPECT_EQ(highest(catalog), 3);
    }
    Catalog reopened = open_or_fail(temp.path());
    EXPECT_EQ(highest(reopened), 3);
}

TEST(SessionIds, ACatalogWithoutACounterGivesTheHighestIdItKeeps) {
    TempDir temp;
    {
        // The file is built by hand before open_or_fail sees it. Its keys are plain INTEGER
        // PRIMARY KEY without AUTOINCREMENT, and SQLite creates sqlite_sequence only for a table
        // that uses that keyword.
        SqliteConnection db = raw_connection(temp / "kivo.db");
        exec_or_fail(db,
                     "CREATE TABLE repositories (id INTEGER PRIMARY KEY, name TEXT NOT NULL "
                     "UNIQUE, path TEXT NOT NULL UNIQUE, encrypt INTEGER NOT NULL, one_way_sync "
                     "INTEGER NOT NULL DEFAULT 1, created_at TEXT NOT NULL)");
        exec_or_fail(db,
                     "CREATE TABLE archives (id INTEGER PRIMARY KEY, repo_id INTEGER NOT NULL, "
                     "timestamp TEXT NOT NULL, file_count INTEGER NOT NULL, total_size INTEGER "
                     "NOT NULL, master_hash TEXT)");
        exec_or_fail(db,
                     "CREATE TABLE file_records (id INTEGER PRIMARY KEY, archive_id INTEGER NOT "
                     "NULL, relative_path TEXT NOT NULL, file_size INTEGER NOT NULL, mtime "
                     "INTEGER NOT NULL, sha256_hash TEXT NOT NULL, iv TEXT, salt TEXT, "
                     "permissions INTEGER)");
        exec_or_fail(db,
                     "INSERT INTO repositories VALUES (1, 'work', '/src/work', 0, 1, "
                     "'2024-01-01T00:00:00+00:00')");
        // A single row with id 7 keeps the highest id apart from a row count, which would be 1.
        exec_or_fail(db,
                     "INSERT INTO archives VALUES (7, 1, '2024-01-01T00:00:00+00:00', 1, 1, NULL)");
    }
    Catalog catalog = open_or_fail(temp.path());
    // Guards the premise: had opening the catalog added a counter table, the check below would no
    // longer exercise the fallback.
    ASSERT_EQ(test::query_int(catalog.connection(),
                              "SELECT COUNT(*) FROM sqlite_master WHERE name = 'sqlite_sequence'"),
              0);
    EXPECT_EQ(highest(catalog), 7);
}

}  // namespace
}  // namespace kivo
