/*
 * Runs the catalog's operations on repositories, archive sessions and file records against SQLite
 * files in temporary directories. Rows are built down the chain of ownership, repository first,
 * then session, then record, because foreign keys refuse a child without its parent. The tests
 * check ids, order, exact error texts and what a deletion leaves behind. Some of them spoil values
 * by SQL, open a hand-made schema or damage pages of the closed file, to pin down how much can
 * still be read and how the rest is reported.
 */
#include "db/catalog_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "catalog_test_util.h"
#include "db/catalog.h"
#include "support/catalog_damage.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

using test::exec_or_fail;
using test::open_or_fail;
using test::query_int;
using test::TempDir;

// As long as a SHA-256 digest in hex, 64 digits. It is stored and compared as plain text, with no
// file content behind it.
const std::string k_hash(64, 'a');

// GoogleTest builds a new fixture for each TEST_F, so no rows carry over and ids start again. The
// helpers that return an id use EXPECT, since ASSERT needs a void function, and give -1 on
// failure.
class CatalogOps : public ::testing::Test {
  protected:
    // The path is made from the name, so add_repo("zeta") registers "/src/zeta", and different
    // names keep both unique columns apart.
    int64_t add_repo(const std::string& name, bool encrypt = false, bool one_way_sync = true) {
        auto id = add_repository(catalog, name, "/src/" + name, encrypt, one_way_sync);
        EXPECT_TRUE(id.ok()) << id.error();
        return id.ok() ? id.value() : -1;
    }
    // Stores a file count of 1 and a total size of 10, whatever records are added afterwards.
    int64_t add_session(int64_t repo_id,
                        const std::optional<std::string>& master_hash = std::nullopt) {
        auto id = create_archive_session(catalog, repo_id, 1, 10, master_hash);
        EXPECT_TRUE(id.ok()) << id.error();
        return id.ok() ? id.value() : -1;
    }
    void add_record(int64_t session_id, const std::string& path,
                    const std::optional<std::string>& iv = std::nullopt,
                    const std::optional<std::string>& salt = std::nullopt) {
        Status inserted =
            insert_file_record(catalog, session_id, path, 10, 1700000000, k_hash, iv, salt);
        EXPECT_TRUE(inserted.ok()) << inserted.error();
    }
    // The table name is joined into the SQL, because SQLite cannot bind a name as a parameter.
    int64_t count(const std::string& table) {
        return query_int(catalog.connection(), "SELECT count(*) FROM " + table);
    }
    void exec(const std::string& sql) { exec_or_fail(catalog.connection(), sql); }

    // Must stay above catalog, whose initializer uses temp.path(). Members are destroyed in
    // reverse order, so the catalog goes before the directory object.
    TempDir temp;
    Catalog catalog = open_or_fail(temp.path());
};

TEST_F(CatalogOps, RepositoriesListInRegistrationOrderAndAreFoundByExactPath) {
    auto empty = list_repositories(catalog);
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_TRUE(empty->empty());

    // "zeta" goes in before "alpha", so sorting by name would give the wrong order. Its two flags
    // are the opposite of alpha's, so a flag read from the wrong column is noticed.
    int64_t zeta = add_repo("zeta", true, false);
    int64_t alpha = add_repo("alpha");
    auto listed = list_repositories(catalog);
    ASSERT_TRUE(listed.ok()) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    const Repository& first = listed->at(0);
    EXPECT_EQ(first.id, zeta);
    EXPECT_EQ(first.name, "zeta");
    EXPECT_EQ(first.path, "/src/zeta");
    EXPECT_TRUE(first.encrypt);
    EXPECT_FALSE(first.one_way_sync);
    // The fraction of a second may be missing or have 3, 6 or 9 digits, and a numeric offset such
    // as +02:00 must follow; a final Z does not match.
    EXPECT_TRUE(std::regex_match(
        first.created_at,
        std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d)")))
        << first.created_at;
    EXPECT_EQ(listed->at(1).id, alpha);
    EXPECT_FALSE(listed->at(1).encrypt);
    EXPECT_TRUE(listed->at(1).one_way_sync);

    auto found = find_repository_by_path(catalog, "/src/alpha");
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->id, alpha);
    // These differ from the stored path by case, by a trailing slash and by a missing last letter,
    // so the lookup may not fold case, tidy the path or match a prefix.
    for (const char* other : {"/src/Alpha", "/src/alpha/", "/src/alph"}) {
        auto missing = find_repository_by_path(catalog, other);
        ASSERT_TRUE(missing.ok()) << missing.error();
        EXPECT_FALSE(missing->has_value()) << other;
    }
}

TEST_F(CatalogOps, DuplicateNameOrPathFailsOnItsUniqueColumnAndAddsNothing) {
    ASSERT_TRUE(add_repository(catalog, "proj", "/src/proj", false, true).ok());
    struct Case {
        std::string name;
        std::string path;
        std::string expected;
    };
    // Each case collides on one column and is new in the other, so the message has to name the
    // right column.
    const std::vector<Case> cases = {
        {"proj", "/src/other",
         "Failed to add repository: UNIQUE constraint failed: repositories.name"},
        {"other", "/src/proj",
         "Failed to add repository: UNIQUE constraint failed: repositories.path"},
    };
    for (const Case& c : cases) {
        auto added = add_repository(catalog, c.name, c.path, false, true);
        ASSERT_FALSE(added.ok()) << c.name;
        EXPECT_EQ(added.error(), c.expected);
    }
    EXPECT_EQ(count("repositories"), 1);
}

TEST_F(CatalogOps, LatestAndPreviousFollowInsertionOrderNotTimestampText) {
    int64_t repo = add_repo("proj");
    int64_t other_repo = add_repo("other");
    auto none = latest_archive_session(catalog, repo);
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none->has_value());

    int64_t older = add_session(repo);
    int64_t newer = add_session(repo);
    // Inserted last and so given the highest id: a query that forgot to filter by repository would
    // return this session as the latest.
    add_session(other_repo);
    // Written across a change from summer to winter time: the newer session's
    // text sorts first although it is an hour later.
    exec("UPDATE archives SET timestamp = '2024-10-27T02:45:00+02:00' WHERE id = " +
         std::to_string(older));
    // In UTC the older session reads 00:45 and the newer one 01:30, yet "02:30" sorts before
    // "02:45". Ordering by this text would swap them.
    exec("UPDATE archives SET timestamp = '2024-10-27T02:30:00+01:00' WHERE id = " +
         std::to_string(newer));

    auto latest = latest_archive_session(catalog, repo);
    ASSERT_TRUE(latest.ok()) << latest.error();
    ASSERT_TRUE(latest->has_value());
    EXPECT_EQ((*latest)->id, newer);
    EXPECT_EQ((*latest)->repo_id, repo);
    EXPECT_EQ((*latest)->timestamp, "2024-10-27T02:30:00+01:00");

    struct Case {
        int64_t skip;
        int64_t expected;
    };
    // The given id is merely left out, and the newest of the others is returned. Skipping the
    // newer session gives the older, skipping the older gives the newer, and an unknown id such as
    // 9999 skips nothing.
    for (const Case& c : {Case{newer, older}, Case{older, newer}, Case{9999, newer}}) {
        auto previous = previous_archive_session(catalog, repo, c.skip);
        ASSERT_TRUE(previous.ok()) << previous.error();
        ASSERT_TRUE(previous->has_value()) << c.skip;
        EXPECT_EQ((*previous)->id, c.expected) << c.skip;
    }

    ASSERT_TRUE(delete_older_archive_sessions(catalog, repo, newer).ok());
    // The one session left is the one skipped, which gives an empty optional with success, not an
    // error.
    auto alone = previous_archive_session(catalog, repo, newer);
    ASSERT_TRUE(alone.ok()) << alone.error();
    EXPECT_FALSE(alone->has_value());
}

TEST_F(CatalogOps, OptionalTextsRoundTripAsNullOrText) {
    int64_t repo = add_repo("proj", true);
    int64_t plain = add_session(repo);
    int64_t hashed = add_session(repo, "master");
    add_record(hashed, "dir/a.txt");
    add_record(hashed, "b.bin", std::string(24, '1'), std::string(32, '2'));
    // An empty text is not the same as no text: it must come back as "", while the missing salt
    // comes back as null.
    add_record(hashed, "empty-iv", std::string(), std::nullopt);

    EXPECT_EQ(
        query_int(catalog.connection(), "SELECT count(*) FROM archives WHERE master_hash IS NULL"),
        1);
    auto latest = latest_archive_session(catalog, repo);
    ASSERT_TRUE(latest.ok() && latest->has_value());
    EXPECT_EQ((*latest)->master_hash, std::optional<std::string>("master"));
    // Still 1 although three records were added: the session keeps the numbers given when it was
    // created and does not count its rows.
    EXPECT_EQ((*latest)->file_count, 1);
    EXPECT_EQ((*latest)->total_size, 10);
    auto previous = previous_archive_session(catalog, repo, hashed);
    ASSERT_TRUE(previous.ok() && previous->has_value());
    EXPECT_EQ((*previous)->id, plain);
    EXPECT_FALSE((*previous)->master_hash.has_value());

    auto records = list_file_records(catalog, hashed);
    ASSERT_TRUE(records.ok()) << records.error();
    ASSERT_EQ(records->size(), 3u);
    // Records are listed as inserted, not by path: "dir/a.txt" comes before "b.bin".
    const FileRecord& a = records->at(0);
    EXPECT_EQ(a.archive_id, hashed);
    EXPECT_EQ(a.relative_path, "dir/a.txt");
    EXPECT_EQ(a.file_size, 10);
    EXPECT_EQ(a.mtime, 1700000000);
    EXPECT_EQ(a.sha256_hash, k_hash);
    EXPECT_FALSE(a.iv.has_value());
    EXPECT_FALSE(a.salt.has_value());
    EXPECT_EQ(records->at(1).relative_path, "b.bin");
    EXPECT_EQ(records->at(1).iv, std::optional<std::string>(std::string(24, '1')));
    EXPECT_EQ(records->at(1).salt, std::optional<std::string>(std::string(32, '2')));
    EXPECT_EQ(records->at(2).iv, std::optional<std::string>(""));
    EXPECT_FALSE(records->at(2).salt.has_value());

    // A session without records and an id that does not exist both give an empty list with
    // success, so a caller cannot tell them apart by this call.
    for (int64_t id : {plain, int64_t{9999}}) {
        auto none = list_file_records(catalog, id);
        ASSERT_TRUE(none.ok()) << none.error();
        EXPECT_TRUE(none->empty());
    }
}

TEST_F(CatalogOps, DeletionsCascadeAndLeaveOtherRepositoriesAlone) {
    int64_t repo = add_repo("proj");
    int64_t other = add_repo("other");
    int64_t s1 = add_session(repo);
    int64_t s2 = add_session(repo);
    int64_t s3 = add_session(repo);
    int64_t kept_other = add_session(other);
    for (int64_t session : {s1, s2, s3, kept_other}) {
        add_record(session, "a");
        add_record(session, "b");
    }

    // Keeps just the named session of the repository, whatever the name suggests: s3 goes along
    // with s1 although it is newer. Four archives become two, s2 and kept_other, and eight records
    // become four.
    ASSERT_TRUE(delete_older_archive_sessions(catalog, repo, s2).ok());
    EXPECT_EQ(count("archives"), 2);
    EXPECT_EQ(
        query_int(catalog.connection(),
                  "SELECT count(*) FROM file_records WHERE archive_id = " + std::to_string(s2)),
        2);
    EXPECT_EQ(count("file_records"), 4);
    // Nothing older left: still a success.
    ASSERT_TRUE(delete_older_archive_sessions(catalog, repo, s2).ok());

    // One call removes two levels below the repository: its remaining session s2 and the two
    // records of s2. What is left belongs to the other repository.
    ASSERT_TRUE(delete_repository(catalog, repo).ok());
    EXPECT_EQ(count("repositories"), 1);
    EXPECT_EQ(count("archives"), 1);
    EXPECT_EQ(count("file_records"), 2);
    auto survivors = list_file_records(catalog, kept_other);
    ASSERT_TRUE(survivors.ok() && survivors->size() == 2u);

    // Deleting an unknown id succeeds and changes nothing, so success does not prove that a
    // repository was there.
    ASSERT_TRUE(delete_repository(catalog, 9999).ok());
    EXPECT_EQ(count("repositories"), 1);
}

TEST_F(CatalogOps, IdentifiersAreNeverReusedAfterDeletion) {
    int64_t repo = add_repo("proj");
    int64_t session = add_session(repo);
    add_record(session, "a");
    // Read before the deletion, because add_record does not return the id of its row.
    int64_t record = query_int(catalog.connection(), "SELECT max(id) FROM file_records");
    ASSERT_TRUE(delete_repository(catalog, repo).ok());
    EXPECT_EQ(count("file_records"), 0);

    // The name and path are free again after the deletion. In an emptied table a plain SQLite
    // integer key would start at 1 again, so the larger ids below show that used ids are
    // remembered.
    int64_t repo_again = add_repo("proj");
    int64_t session_again = add_session(repo_again);
    add_record(session_again, "a");
    EXPECT_GT(repo_again, repo);
    EXPECT_GT(session_again, session);
    EXPECT_GT(query_int(catalog.connection(), "SELECT max(id) FROM file_records"), record);
}

// SQLite by default does not enforce foreign keys until a connection turns them on, so these
// errors depend on how the catalog's connection is set up. Nothing has the id 42 here, neither a
// repository nor a session.
TEST_F(CatalogOps, WritesForAMissingParentFailOnTheForeignKey) {
    auto session = create_archive_session(catalog, 42, 0, 0, std::nullopt);
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error(), "Failed to create archive session: FOREIGN KEY constraint failed");
    Status record = insert_file_record(catalog, 42, "a", 1, 1, k_hash, std::nullopt, std::nullopt);
    ASSERT_FALSE(record.ok());
    EXPECT_EQ(record.error(), "Failed to insert file record: FOREIGN KEY constraint failed");
    EXPECT_EQ(count("archives"), 0);
    EXPECT_EQ(count("file_records"), 0);
}

// One stored value that breaks (or bends) a column rule, and what the reading
// operation makes of it.
struct MappingCase {
    std::string label;
    std::string damage;                         // SQL run after the fixture rows are in place
    std::function<std::string(Catalog&)> read;  // the error text, or "ok"
    std::string expected;
};

// Writes two characters per repository, E or - for encrypt, then O or - for one_way_sync. "-OEO"
// means the first is plain and one-way, the second encrypted and one-way.
std::string read_repositories(Catalog& catalog) {
    auto listed = list_repositories(catalog);
    if (!listed) {
        return listed.error();
    }
    std::string flags;
    for (const Repository& repository : *listed) {
        flags += repository.encrypt ? "E" : "-";
        flags += repository.one_way_sync ? "O" : "-";
    }
    return "ok " + flags;
}

// Reads the repository at "/src/first", which has id 1, so the cases using this reader have to
// damage that row.
std::string read_by_path(Catalog& catalog) {
    auto found = find_repository_by_path(catalog, "/src/first");
    return found ? "ok" : found.error();
}

std::string read_latest(Catalog& catalog) {
    auto latest = latest_archive_session(catalog, 1);
    return latest ? "ok" : latest.error();
}

// No session has the id 0, so nothing is skipped and the single session of repository 1 is read.
std::string read_previous(Catalog& catalog) {
    auto previous = previous_archive_session(catalog, 1, 0);
    return previous ? "ok" : previous.error();
}

std::string read_records(Catalog& catalog) {
    auto records = list_file_records(catalog, 1);
    return records ? "ok " + std::to_string(records->size()) : records.error();
}

// The paths visited, in order, then the outcome.
std::string visit_records(Catalog& catalog) {
    // Collected outside the outcome, so that paths delivered before a failure stay visible: a bad
    // second record gives "a " followed by the error.
    std::string seen;
    Status visited = visit_file_records(
        catalog, 1, [&](const FileRecord& record) { seen += record.relative_path + " "; });
    return seen + (visited ? "ok" : visited.error());
}

TEST_F(CatalogOps, RowsThatBreakAColumnRuleFailToMapAsAWhole) {
    // SQLite keeps a value such as 'yes' or 1.5 in an integer column when it cannot convert it,
    // which makes this damage possible. A boolean may be any 32-bit integer and is true unless
    // zero, so 2 and -7 pass, while 4294967296, which is 2 to the power of 32, does not.
    // Permissions end at 4095, octal 7777, so 4096 is one too many. Column indexes in the messages
    // count from 0. One bad row makes a listing fail as a whole, while a visit has already
    // delivered the rows before it.
    const std::vector<MappingCase> cases = {
        {"bool 2 is true", "UPDATE repositories SET encrypt = 2, one_way_sync = -7 WHERE id = 2",
         read_repositories, "ok -OEO"},
        {"bool text", "UPDATE repositories SET encrypt = 'yes' WHERE id = 2", read_repositories,
         "Error mapping repository row: Invalid column type Text at index: 3, name: encrypt"},
        {"bool beyond 32 bits", "UPDATE repositories SET one_way_sync = 4294967296 WHERE id = 1",
         read_repositories,
         "Error mapping repository row: Integer 4294967296 out of 32-bit range at index: 4, "
         "name: one_way_sync"},
        {"bool real", "UPDATE repositories SET encrypt = 1.5 WHERE id = 1", read_by_path,
         "Error mapping repository row: Invalid column type Real at index: 3, name: encrypt"},
        {"text blob", "UPDATE repositories SET created_at = X'00' WHERE id = 1", read_by_path,
         "Error mapping repository row: Invalid column type Blob at index: 5, name: created_at"},
        {"text not utf-8", "UPDATE repositories SET name = CAST(X'66FF' AS TEXT) WHERE id = 1",
         read_by_path, "Error mapping repository row: Invalid UTF-8 text at index: 1, name: name"},
        {"integer text", "UPDATE archives SET file_count = 'many'", read_latest,
         "Error mapping archive row: Invalid column type Text at index: 3, name: file_count"},
        {"optional text integer", "UPDATE archives SET master_hash = X'07'", read_previous,
         "Error mapping archive row: Invalid column type Blob at index: 5, name: master_hash"},
        {"last record bad", "UPDATE file_records SET mtime = 1.5 WHERE relative_path = 'b'",
         read_records,
         "Error mapping file record row: Invalid column type Real at index: 4, name: mtime"},
        {"salt blob", "UPDATE file_records SET salt = X'AB' WHERE relative_path = 'a'",
         read_records,
         "Error mapping file record row: Invalid column type Blob at index: 7, name: salt"},
        {"permissions text", "UPDATE file_records SET permissions = 'rwx'", read_records,
         "Error mapping file record row: Invalid column type Text at index: 8, name: permissions"},
        {"permissions beyond the bits",
         "UPDATE file_records SET permissions = 4096 WHERE relative_path = 'b'", read_records,
         "Error mapping file record row: Invalid permission bits 4096 at index: 8, name: "
         "permissions"},
        {"permissions in range", "UPDATE file_records SET permissions = 4095", read_records,
         "ok 2"},
        {"visited in order", "UPDATE file_records SET iv = 'x'", visit_records, "a b ok"},
        {"visited up to a bad record",
         "UPDATE file_records SET mtime = 1.5 WHERE relative_path = 'b'", visit_records,
         "a Error mapping file record row: Invalid column type Real at index: 4, name: mtime"},
    };
    // The damage and the readers name ids 1 and 2 directly, so these rows must be the first in a
    // new catalog, in this order.
    ASSERT_TRUE(add_repository(catalog, "first", "/src/first", false, true).ok());
    ASSERT_TRUE(add_repository(catalog, "second", "/src/second", false, true).ok());
    ASSERT_TRUE(create_archive_session(catalog, 1, 2, 20, std::nullopt).ok());
    for (const char* path : {"a", "b"}) {
        ASSERT_TRUE(
            insert_file_record(catalog, 1, path, 10, 0, k_hash, std::nullopt, std::nullopt).ok());
    }
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each damage is undone by the rollback at the end of its transaction.
        auto transaction = begin_transaction(catalog);
        ASSERT_TRUE(transaction.ok()) << transaction.error();
        exec(c.damage);
        // Reads through the connection that holds the open transaction, which is why the
        // uncommitted damage is visible.
        EXPECT_EQ(c.read(catalog), c.expected);
    }
}

TEST_F(CatalogOps, ACatalogLackingAColumnFailsAtPrepare) {
    // Tables made by hand without some columns; open_catalog leaves them as they are.
    TempDir old;
    {
        // Kept in its own block so that this connection is closed before the catalog opens the
        // same file.
        SqliteConnection raw = test::raw_connection(old / "kivo.db");
        exec_or_fail(raw,
                     "CREATE TABLE repositories (id INTEGER PRIMARY KEY, name TEXT, path TEXT, "
                     "encrypt INTEGER, one_way_sync INTEGER);"
                     "CREATE TABLE archives (id INTEGER PRIMARY KEY, repo_id INTEGER, file_count "
                     "INTEGER, total_size INTEGER, master_hash TEXT);"
                     "CREATE TABLE file_records (id INTEGER PRIMARY KEY, archive_id INTEGER, "
                     "relative_path TEXT, file_size INTEGER, mtime INTEGER, sha256_hash TEXT, iv "
                     "TEXT);");
    }
    // Hides the fixture's catalog of the same name; the lambdas below capture this one.
    Catalog catalog = open_or_fail(old.path());
    struct Case {
        std::function<std::string()> run;
        std::string expected;
    };
    // Generic because the operations return different types, which share a test for success and an
    // error().
    auto error_of = [](const auto& result) { return result ? std::string("ok") : result.error(); };
    // created_at, timestamp and salt are the columns missing from the three tables, one in each
    // message. SQLite rejects the statement while compiling it, so the tables can be empty and the
    // foreign keys are not reached, even where the parent row does not exist.
    const std::vector<Case> cases = {
        {[&] { return error_of(add_repository(catalog, "n", "/p", false, true)); },
         "Failed to add repository: table repositories has no column named created_at"},
        {[&] { return error_of(list_repositories(catalog)); },
         "Failed to prepare select repositories: no such column: created_at"},
        {[&] { return error_of(find_repository_by_path(catalog, "/p")); },
         "Failed to prepare query: no such column: created_at"},
        {[&] { return error_of(latest_archive_session(catalog, 1)); },
         "Failed to prepare query: no such column: timestamp"},
        {[&] { return error_of(previous_archive_session(catalog, 1, 2)); },
         "Failed to prepare query: no such column: timestamp"},
        {[&] { return error_of(create_archive_session(catalog, 1, 0, 0, std::nullopt)); },
         "Failed to create archive session: table archives has no column named timestamp"},
        {[&] {
             return error_of(
                 insert_file_record(catalog, 1, "a", 1, 1, k_hash, std::nullopt, std::nullopt));
         },
         "Failed to insert file record: table file_records has no column named salt"},
        {[&] { return error_of(list_file_records(catalog, 1)); },
         "Failed to prepare query: no such column: salt"},
        {[&] { return error_of(visit_file_records(catalog, 1, [](const FileRecord&) {})); },
         "Failed to prepare query: no such column: salt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.run(), c.expected);
    }
}

TEST_F(CatalogOps, DeletingOlderSessionsCompactsTheFileAndToleratesAFailedVacuum) {
    int64_t repo = add_repo("proj");
    int64_t old_session = add_session(repo);
    {
        auto transaction = begin_transaction(catalog);
        ASSERT_TRUE(transaction.ok()) << transaction.error();
        for (int i = 0; i < 500; ++i) {
            // The long names make about 100,000 bytes of path text in all, enough to fill many
            // pages, so that deleting the records frees whole pages. The surrounding transaction
            // saves a commit for each of the 500 rows.
            add_record(old_session, std::string(200, 'p') + std::to_string(i));
        }
        ASSERT_TRUE(transaction->commit().ok());
    }
    int64_t new_session = add_session(repo);
    int64_t newest = add_session(repo);

    // Inside a transaction VACUUM cannot run; the DELETE still counts.
    {
        auto transaction = begin_transaction(catalog);
        ASSERT_TRUE(transaction.ok()) << transaction.error();
        Status deleted = delete_older_archive_sessions(catalog, repo, new_session);
        ASSERT_TRUE(deleted.ok()) << deleted.error();
        ASSERT_TRUE(transaction->commit().ok());
    }
    // Of three sessions only new_session is left, since newest is deleted too. new_session was
    // given no records, so that table is empty.
    EXPECT_EQ(count("archives"), 1);
    EXPECT_EQ(count("file_records"), 0);
    // SQLite keeps pages emptied by DELETE on a free list inside the file until a VACUUM, so a
    // count above zero shows that the file was not compacted.
    EXPECT_GT(query_int(catalog.connection(), "PRAGMA freelist_count"), 0);

    // Outside one, the freed pages leave the file.
    ASSERT_TRUE(delete_older_archive_sessions(catalog, repo, newest).ok());
    // newest had already gone in the first call, so naming it as the one to keep protects nothing:
    // new_session is deleted as well, and the count falls to 0.
    EXPECT_EQ(count("archives"), 0);
    EXPECT_EQ(query_int(catalog.connection(), "PRAGMA freelist_count"), 0);
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {

// Paths in bytewise order, each once however many sessions hold it; records
// of two sessions side by side per path; every record of one path.
TEST_F(CatalogOps, RecordsAreVisitedByPathAcrossSessions) {
    int64_t repo = add_repo("proj", false, false);
    int64_t first = add_session(repo);
    int64_t second = add_session(repo);
    int64_t other = add_repo("other");
    int64_t elsewhere = add_session(other);
    // Inserted out of order on purpose. By bytes "B" (0x42) comes before "a" (0x61), "a" before
    // the longer "a/b", and a path starting with 0xC3 after the ASCII ones.
    for (const char* path : {"b/x", "a", "B", "a/b"}) {
        add_record(first, path);
    }
    for (const char* path : {"a", "c", "\xC3\xA9"}) {
        add_record(second, path);
    }
    add_record(elsewhere, "a");

    std::vector<std::string> paths;
    Status visited =
        visit_recorded_paths(catalog, repo, [&](const std::string& p) { paths.push_back(p); });
    ASSERT_TRUE(visited.ok()) << visited.error();
    EXPECT_EQ(paths, (std::vector<std::string>{"B", "a", "a/b", "b/x", "c", "\xC3\xA9"}));

    std::vector<std::string> pairs;
    visited = visit_file_records_of_two_sessions(catalog, second, first, [&](const FileRecord& r) {
        pairs.push_back(r.relative_path + "@" + (r.archive_id == first ? "1" : "2"));
    });
    ASSERT_TRUE(visited.ok()) << visited.error();
    // The sessions are passed as second, first, yet "a@1" comes before "a@2", so the order within
    // a path does not follow the order of the arguments. A path held by one session gives a single
    // entry.
    EXPECT_EQ(pairs, (std::vector<std::string>{"B@1", "a@1", "a@2", "a/b@1", "b/x@1", "c@2",
                                               "\xC3\xA9@2"}));

    // Every session asked about, each path asked about in it, by its index.
    std::vector<std::string> holders;
    visited = visit_holders_of_paths(
        catalog, {first, second, elsewhere}, {"a", "b/x", "none"}, [&](const PathHolder& holder) {
            EXPECT_EQ(holder.file_size, 10);
            holders.push_back(std::to_string(holder.path) + "@" +
                              (holder.archive_id == first    ? "1"
                               : holder.archive_id == second ? "2"
                                                             : "elsewhere"));
        });
    ASSERT_TRUE(visited.ok()) << visited.error();
    // Index 0 is "a" and 1 is "b/x"; "none" would be 2, but is held nowhere and causes no call.
    // Results come session by session, and the sessions asked about may belong to different
    // repositories.
    EXPECT_EQ(holders, (std::vector<std::string>{"0@1", "1@1", "0@2", "0@elsewhere"}));

    std::vector<std::string> ordered;
    visited = visit_file_records_by_path(
        catalog, first, [&](const FileRecord& r) { ordered.push_back(r.relative_path); });
    ASSERT_TRUE(visited.ok()) << visited.error();
    // The same session was filled as "b/x", "a", "B", "a/b", so this visit sorts by path and does
    // not repeat the order of insertion.
    EXPECT_EQ(ordered, (std::vector<std::string>{"B", "a", "a/b", "b/x"}));
}

// A damaged page of the table of records, of the index by session, or of both:
// the readable records of the session come out once each, the others are
// named (by id where the index still tells them), and nothing stops the reading.
TEST(CatalogDamage, ReadableRecordsReadPastDamagedPages) {
    struct Case {
        std::string name;
        bool table_page;   // the table's page holding "s2/file-080"
        bool index_pages;  // every page of the index by session
        // Set where both the table and its index are damaged: a loss is then reported, but without
        // the id of a record.
        bool lost_without_id;
    };
    const std::vector<Case> cases = {
        {"a page of the table", true, false, false},
        {"the index by session", false, true, false},
        {"both", true, true, true},
    };
    constexpr int k_records = 150;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        int64_t session = 0;
        {
            // Closed at the end of this block, before the file is damaged, so that no open
            // connection is working on it meanwhile.
            Catalog catalog = open_or_fail(temp.path());
            auto repo = add_repository(catalog, "r", "/src/r", false, false);
            ASSERT_TRUE(repo.ok());
            for (int s = 1; s <= 3; ++s) {
                auto id = create_archive_session(catalog, *repo, k_records, 0, std::nullopt);
                ASSERT_TRUE(id.ok());
                // Keeps the id of the middle session. Its rows have those of sessions 1 and 3
                // before and after them, so a reader that goes past a damaged page must still sort
                // out foreign records.
                session = s == 2 ? *id : session;
                for (int i = 0; i < k_records; ++i) {
                    char path[32];
                    std::snprintf(path, sizeof path, "s%d/file-%03d", s, i);
                    ASSERT_TRUE(insert_file_record(catalog, *id, path, 1, 1, k_hash, std::nullopt,
                                                   std::nullopt));
                }
            }
        }
        const std::filesystem::path file = temp.path() / "kivo.db";
        if (c.table_page) {
            // The result has to be 1 before the case goes on; otherwise the checks below could run
            // against a file that was not damaged as intended.
            ASSERT_EQ(
                test::damage_text(file, "file_records", "s2/file-080", test::Damage::page_header),
                1);
        }
        if (c.index_pages) {
            // A fatal failure inside a helper returns from that helper alone. The macro makes it
            // end this test as well.
            ASSERT_NO_FATAL_FAILURE(test::damage_every_page(file, "file_records_archive_id"));
        }
        // A new connection, so that pages are read from the damaged file and not from an earlier
        // cache.
        Catalog catalog = open_or_fail(temp.path());
        std::set<std::string> visited;
        std::set<int64_t> named_ids;
        size_t lost = 0;
        Status read = visit_readable_file_records(
            catalog, session,
            [&](const FileRecord& record) {
                // insert() reports false in .second for a path already in the set, so a record
                // delivered twice, for example once by the index and once by the table, fails
                // here.
                EXPECT_TRUE(visited.insert(record.relative_path).second) << record.relative_path;
                EXPECT_EQ(record.relative_path.substr(0, 3), "s2/");
            },
            [&](const UnreadableRecord& unreadable) {
                EXPECT_NE(unreadable.error.find("Error mapping file record row: "),
                          std::string::npos)
                    << unreadable.error;
                // With an id the loss can be tied to one record, and the set checks that it is
                // named once. Losses without an id can just be counted.
                if (unreadable.id) {
                    EXPECT_TRUE(named_ids.insert(*unreadable.id).second);
                } else {
                    ++lost;
                }
            });
        ASSERT_TRUE(read.ok()) << read.error();
        // "s2/file-080" lies on the damaged page of the table and is lost with it. Damage to the
        // index alone must not cost this record.
        EXPECT_EQ(visited.count("s2/file-080"), c.table_page ? 0u : 1u);
        if (c.lost_without_id) {
            // With both damaged there is one report without an id, which does not say how many
            // records are missing. So the total cannot be checked, only that some were still read.
            EXPECT_EQ(lost, 1u);
            EXPECT_TRUE(named_ids.empty());
            EXPECT_GT(visited.size(), 0u);
        } else {
            EXPECT_EQ(lost, 0u);
            // Here each of the session's 150 records is accounted for, either visited or named by
            // its id, with none missing and none counted twice.
            EXPECT_EQ(visited.size() + named_ids.size(), size_t{k_records});
        }
        // Ids are named in the first case alone: the table has lost rows there, and the intact
        // index still lists them. With an intact table nothing is lost, and with both damaged no
        // ids are known.
        EXPECT_EQ(named_ids.empty(), !c.table_page || c.lost_without_id);
    }
}

// The table of recorded paths keeps a path after the last session that held
// it is gone; find then finds no session for it. A later session of the path
// is found again, and the path is still listed once.
TEST_F(CatalogOps, APathOfForgottenSessionsOnlyHasNoHolders) {
    int64_t repo = add_repo("proj", false, false);
    int64_t old = add_session(repo);
    // "gone" is recorded in the old session alone and "kept" in both, so deleting the old session
    // leaves "gone" without a holder while "kept" still has one.
    add_record(old, "gone");
    add_record(old, "kept");
    int64_t newer = add_session(repo);
    add_record(newer, "kept");
    ASSERT_TRUE(delete_archive_session(catalog, repo, old).ok());

    // Lists the repository's sessions anew on each call and asks all of them about one path, so
    // the answer follows the sessions added and deleted between calls.
    auto holders_of = [&](const std::string& path) {
        std::vector<int64_t> holders;
        Result<std::vector<ArchiveSession>> sessions = list_archive_sessions(catalog, repo);
        EXPECT_TRUE(sessions.ok()) << sessions.error();
        std::vector<int64_t> ids;
        for (const ArchiveSession& session : *sessions) {
            ids.push_back(session.id);
        }
        Status visited = visit_holders_of_paths(
            catalog, ids, {path},
            [&](const PathHolder& holder) { holders.push_back(holder.archive_id); });
        EXPECT_TRUE(visited.ok()) << visited.error();
        return holders;
    };
    EXPECT_EQ(holders_of("gone"), std::vector<int64_t>{});
    EXPECT_EQ(holders_of("kept"), std::vector<int64_t>{newer});
    // A path whose records are gone is not an error: the call succeeds with an empty optional,
    // which has to be checked apart from ok().
    Result<std::optional<FileRecord>> newest = newest_file_record_of_path(catalog, repo, "gone");
    ASSERT_TRUE(newest.ok()) << newest.error();
    EXPECT_FALSE(newest->has_value());

    int64_t latest = add_session(repo);
    add_record(latest, "gone");
    EXPECT_EQ(holders_of("gone"), std::vector<int64_t>{latest});
    // The latest session does not hold "kept", so the newest record of the path lies in the
    // session before it. The search is for the newest record, not in the newest session.
    newest = newest_file_record_of_path(catalog, repo, "kept");
    ASSERT_TRUE(newest.ok() && newest->has_value());
    EXPECT_EQ((*newest)->archive_id, newer);
    std::vector<std::string> paths;
    auto paths_of = [&](int64_t repository) {
        std::vector<std::string> paths;
        Status visited = visit_recorded_paths(catalog, repository,
                                              [&](const std::string& p) { paths.push_back(p); });
        EXPECT_TRUE(visited.ok()) << visited.error();
        return paths;
    };
    // "gone" has been recorded twice, in the deleted session and again in the latest, and is still
    // listed once.
    EXPECT_EQ(paths_of(repo), (std::vector<std::string>{"gone", "kept"}));

    // Down to one session (one-way sync), the paths are that session's; with
    // the repository, its paths go too.
    int64_t other = add_repo("other");
    // Gives a second repository the same path, to show that the deletions below do not touch
    // another repository's list.
    add_record(add_session(other), "kept");
    ASSERT_TRUE(delete_older_archive_sessions(catalog, repo, newer).ok());
    // Keeping newer deletes the later session too, and that was the one holding "gone". So the
    // path leaves the list and "kept" stays.
    EXPECT_EQ(paths_of(repo), (std::vector<std::string>{"kept"}));
    ASSERT_TRUE(delete_repository(catalog, repo).ok());
    // Asking for the paths of a deleted repository succeeds and visits nothing.
    EXPECT_EQ(paths_of(repo), std::vector<std::string>{});
    EXPECT_EQ(paths_of(other), (std::vector<std::string>{"kept"}));
}

}  // namespace
}  // namespace kivo
