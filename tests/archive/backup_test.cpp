/*
 * Runs backups of real folders against a real catalog and checks both ends: the tree of copies
 * under the target, and the sessions and file records in the database. A typical test writes files
 * under m_source, adds a repository, runs once to get a baseline, disturbs the source, the archive
 * or the catalog, then runs again and compares. Failures are brought about with SQL triggers,
 * misplaced files and injected read errors, and warnings gather in m_warnings. The tests at the
 * lower level call the copying, placing and pruning functions directly on temporary folders,
 * without a catalog.
 */
#include "archive/backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "archive/archive_tree.h"
#include "archive/discovery.h"
#include "archive/file_copy.h"
#include "backup_fixture.h"
#include "db/timestamp.h"
#include "platform/file_faults.h"
#include "support/git_repo.h"

namespace kivo::test {
namespace {

// One fixed time for the files written through put, so that rewriting a file does not by itself
// change its modification time. A test that wants a new time sets it explicitly, as with k_mtime +
// 1.
constexpr int64_t k_mtime = 1700000000;

// The inode of a file: a copy that was written again gets a new one.
ino_t inode_of(const fs::path& path) {
    // Zeroed first because a failed stat only records a test failure and goes on: the function
    // then returns inode 0 instead of an indeterminate value. ASSERT_EQ cannot be used here, since
    // it returns without a value.
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// Hashes bytes in memory, which gives an expected value that does not depend on the code that
// hashes while copying.
std::string hex_digest(std::string_view bytes) {
    return to_hex(sha256(bytes));
}

// Accepts lower-case digits only. The length counts characters, not bytes, so a 12-byte value
// needs 24.
bool is_hex(const std::string& text, size_t length) {
    return text.size() == length && std::regex_match(text, std::regex("[0-9a-f]+"));
}

// Finds staging folders a run left behind. tree_of gives paths relative to the target, nested ones
// with a slash, so the slash test keeps only entries directly under the target and a leftover
// folder is not counted again for its contents.
std::vector<std::string> staging_folders(const fs::path& target) {
    std::vector<std::string> found;
    for (const std::string& name : tree_of(target)) {
        if (name.rfind(".tmp_kivo_backup_", 0) == 0 && name.find('/') == std::string::npos) {
            found.push_back(name);
        }
    }
    return found;
}

// Adds only put to the fixture; the tests share its source, target, catalog and list of warnings.
class BackupTest : public BackupFixture {
  protected:
    // Writes a file of the repository with the fixed modification time.
    void put(const std::string& relative, std::string_view content) {
        // The order matters: writing sets the modification time to now, so the fixed time has to
        // be applied afterwards.
        write_text(m_source / relative, content);
        set_mtime(m_source / relative, k_mtime);
    }
};

TEST_F(BackupTest, FirstRunArchivesUntrackedAndIgnoredFilesInDiscoveryOrder) {
    git_init(m_source);
    put(".gitignore", "secrets/\n");
    put("tracked.txt", "tracked");
    // Only these two files are committed. They are then missing from the expected archive, because
    // the run takes what git does not hold: untracked and ignored files.
    git_commit(m_source, {".gitignore", "tracked.txt"});
    put("notes.txt", "untracked notes");
    put("secrets/key.pem", "ignored key");
    put("secrets/deep/token", "");
    put("build/out.o", "excluded by the default .kivo.ignore");
    Repository repo = add_repository("proj", false, true);

    Result<BackupSummary> result = backup(repo);

    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->recorded_files, 3u);
    // "untracked notes" is 15 bytes, "ignored key" 11 and the empty token 0, which makes 26. The
    // empty file still counts as one of the three.
    EXPECT_EQ(result->recorded_bytes, 26);
    // Discovery is run again on its own to get the expected order; the records must follow it
    // index by index. The size check before the loop keeps the indexing within both lists.
    Result<std::vector<fs::path>> discovered = discover_local_files(repo.path, {});
    ASSERT_TRUE(discovered.ok());
    std::vector<FileRecord> recorded = latest_records(repo);
    ASSERT_EQ(recorded.size(), discovered->size());
    for (size_t i = 0; i < recorded.size(); ++i) {
        const FileRecord& record = recorded[i];
        EXPECT_EQ(record.relative_path, (*discovered)[i].string());
        std::string content = read_text(m_source / record.relative_path);
        EXPECT_EQ(read_text(archive_of(repo) / record.relative_path), content);
        EXPECT_EQ(record.sha256_hash, hex_digest(content));
        EXPECT_EQ(record.file_size, static_cast<int64_t>(content.size()));
        EXPECT_EQ(record.mtime, k_mtime);
        // A plain repository leaves both columns null rather than storing empty text.
        EXPECT_FALSE(record.iv.has_value());
        EXPECT_FALSE(record.salt.has_value());
    }
    std::optional<ArchiveSession> session = latest(repo);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->file_count, 3);
    EXPECT_EQ(session->total_size, 26);
    EXPECT_FALSE(session->master_hash.has_value());
    // The working tree's git state lies apart from the copies.
    std::vector<std::string> archived = tree_of(m_target);
    EXPECT_NE(std::find(archived.begin(), archived.end(), ".kivo-git/proj/sessions/1.state"),
              archived.end());
    // Paths are relative to the target, so matching the prefix drops the git state folder together
    // with everything below it.
    std::erase_if(archived, [](const std::string& name) { return name.starts_with(".kivo-git"); });
    EXPECT_EQ(archived,
              (std::vector<std::string>{"kivo.db", "kivo.lock", "proj", "proj/notes.txt",
                                        "proj/secrets", "proj/secrets/deep",
                                        "proj/secrets/deep/token", "proj/secrets/key.pem"}));
}

// A one-way repository still writes a new session on each run, even when no file changed, and
// drops the older one. That is why the count stays 1 while the id changes.
TEST_F(BackupTest, UnchangedSecondRunCopiesNothingAndKeepsOneSession) {
    put("a.txt", "alpha");
    put("dir/b.txt", "beta");
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    const fs::path copy = archive_of(repo) / "dir/b.txt";
    // Gives the copy a time that neither the source nor a fresh write would have. If the second
    // run rewrote or touched the copy, this time would be lost; it also shows that a differing
    // time on the copy alone does not cause a new copy.
    set_mtime(copy, 1000000000);
    ino_t inode = inode_of(copy);
    std::vector<FileRecord> first = latest_records(repo);
    int64_t first_id = latest(repo)->id;

    Result<BackupSummary> result = backup(repo);

    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->recorded_files, 2u);
    // The summary counts reused files as recorded: 5 bytes of "alpha" and 4 of "beta", although
    // nothing was copied.
    EXPECT_EQ(result->recorded_bytes, 9);
    EXPECT_EQ(inode_of(copy), inode);
    EXPECT_EQ(fs::last_write_time(copy), std::chrono::file_clock::from_sys(std::chrono::sys_seconds(
                                             std::chrono::seconds(1000000000))));
    EXPECT_EQ(count("SELECT count(*) FROM archives"), 1);
    EXPECT_NE(latest(repo)->id, first_id);
    std::vector<FileRecord> second = latest_records(repo);
    ASSERT_EQ(second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(second[i].relative_path, first[i].relative_path);
        EXPECT_EQ(second[i].sha256_hash, first[i].sha256_hash);
        EXPECT_EQ(second[i].mtime, first[i].mtime);
    }
    EXPECT_TRUE(staging_folders(m_target).empty());
}

TEST_F(BackupTest, ChangedMtimeOrMissingCopyIsCopiedAgain) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing; a
        // capturing lambda would not convert to it.
        void (*disturb)(const fs::path& source, const fs::path& copy);
        int64_t recorded_mtime;
    };
    const Case cases[] = {
        {"mtime changed, content the same",
         [](const fs::path& source, const fs::path&) { set_mtime(source, k_mtime + 1); },
         k_mtime + 1},
        // Moved out of the way rather than deleted, so that the new copy cannot
        // be given the freed inode.
        {"archived copy deleted by hand",
         [](const fs::path&, const fs::path& copy) {
             // Two levels above the copy is the target folder, so the moved file lies outside the
             // repository's own archive folder.
             fs::rename(copy, copy.parent_path().parent_path() / "moved-away");
         },
         k_mtime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases use the same repository and file names, so what the first one left must be
        // gone before the second begins.
        reset();
        put("a.txt", "alpha");
        put("b.txt", "beta");
        Repository repo = add_repository("proj", false, true);
        backup_ok(repo);
        const fs::path copy = archive_of(repo) / "a.txt";
        const fs::path untouched = archive_of(repo) / "b.txt";
        ino_t untouched_inode = inode_of(untouched);
        ino_t old_inode = inode_of(copy);
        c.disturb(m_source / "a.txt", copy);

        backup_ok(repo);

        EXPECT_EQ(read_text(copy), "alpha");
        // The content is "alpha" before and after, so reading it cannot tell a new copy from the
        // old one; only the inode can. The inode of b.txt shows that the disturbance of one file
        // does not make its neighbour be copied again.
        EXPECT_NE(inode_of(copy), old_inode);
        EXPECT_EQ(inode_of(untouched), untouched_inode);
        for (const FileRecord& record : latest_records(repo)) {
            EXPECT_EQ(record.mtime, record.relative_path == "a.txt" ? c.recorded_mtime : k_mtime);
        }
    }
}

// With no earlier session to replace, an empty source is a success flagged nothing_to_archive, not
// an error. No session row and no repository folder appear.
TEST_F(BackupTest, NoFilesAndNoSessionCreatesNothing) {
    Repository repo = add_repository("proj", false, true);

    Result<BackupSummary> result = backup(repo);

    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->nothing_to_archive);
    EXPECT_EQ(tree_of(m_target), (std::vector<std::string>{"kivo.db", "kivo.lock"}));
    EXPECT_EQ(count("SELECT count(*) FROM archives"), 0);
}

// The same empty source is judged by the last session: here it had two files, so the run is
// refused unless allow_empty is set. Once confirmed, an empty session takes the place of the old
// one.
TEST_F(BackupTest, NoFilesAfterASessionWritesAnEmptySessionAndRemovesTheArchiveFolder) {
    put("dir/sub/a.txt", "alpha");
    put("b.txt", "beta");
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    fs::remove_all(m_source / "dir");
    fs::remove(m_source / "b.txt");

    // A one-way folder that lists nothing may be a drive that is not there:
    // the archive stays until the emptying is confirmed.
    Result<BackupSummary> refused = backup(repo);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "No files found in '" + repo.path +
                  "', where the last session archived 2: is a drive missing? "
                  "The archive is kept; to empty it, run again with --allow-empty");
    EXPECT_EQ(tree_of(archive_of(repo)),
              (std::vector<std::string>{"b.txt", "dir", "dir/sub", "dir/sub/a.txt"}));
    // The refusal comes before the catalog is touched, so the session with two files is still the
    // latest.
    EXPECT_EQ(latest(repo)->file_count, 2);

    BackupHooks confirmed;
    confirmed.allow_empty = true;
    // Calls run_backup directly in order to pass the hooks. The lambda feeds m_warnings, which the
    // last check of this test expects to be empty.
    Result<BackupSummary> result = run_backup(
        repo, writable(), {}, catalog(), std::nullopt,
        [this](const std::string& line) { m_warnings.push_back(line); }, confirmed);

    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->recorded_files, 0u);
    EXPECT_EQ(result->recorded_bytes, 0);
    // Beside the catalog, only what the sessions keep of the repository's own
    // rules (its .kivo.ignore).
    std::vector<std::string> left = tree_of(m_target);
    std::erase_if(left, [](const std::string& name) { return name.starts_with(".kivo-git"); });
    EXPECT_EQ(left, (std::vector<std::string>{"kivo.db", "kivo.lock"}));
    // The one session left is the new empty one, and the two records of the older session went
    // with it.
    EXPECT_EQ(count("SELECT count(*) FROM archives"), 1);
    EXPECT_EQ(latest(repo)->file_count, 0);
    EXPECT_EQ(count("SELECT count(*) FROM file_records"), 0);
    EXPECT_TRUE(m_warnings.empty());
}

// Copies are removed because the earlier session recorded them, not because the source lacks them.
// Files the user put in the archive therefore survive, while .DS_Store and Thumbs.db do not keep
// an otherwise empty folder alive.
TEST_F(BackupTest, OneWaySyncRemovesVanishedCopiesAndFoldersLeftWithOnlyOsLitter) {
    put("keep.txt", "keep");
    put("gone/deep/x.txt", "x");
    put("gone/y.txt", "y");
    put("kept/z.txt", "z");
    put("kept/w.txt", "w");
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    const fs::path archive = archive_of(repo);
    // Litter is placed at both levels of "gone": the inner folder has to go first for the outer
    // one to count as empty. In "kept" the same litter stays, because readme and new.txt hold the
    // folder.
    write_text(archive / "gone/.DS_Store", "finder");
    write_text(archive / "gone/deep/Thumbs.db", "explorer");
    write_text(archive / "kept/.DS_Store", "finder");
    write_text(archive / "kept/readme", "a file the user put here");
    fs::remove_all(m_source / "gone");
    fs::remove(m_source / "kept/z.txt");
    fs::remove(m_source / "kept/w.txt");
    put("kept/new.txt", "new");

    backup_ok(repo);

    EXPECT_EQ(tree_of(archive), (std::vector<std::string>{"keep.txt", "kept", "kept/.DS_Store",
                                                          "kept/new.txt", "kept/readme"}));
    EXPECT_EQ(count("SELECT count(*) FROM archives"), 1);
    EXPECT_EQ(latest_records(repo).size(), 2u);
    EXPECT_TRUE(m_warnings.empty());
}

TEST_F(BackupTest, SnapshotKeepsCopiesAndSessionsButPrunesEmptyFolders) {
    put("a.txt", "alpha");
    put("old/b.txt", "beta");
    // The last argument is false only here: the repository is not one-way, so older sessions and
    // the copies they name are kept.
    Repository repo = add_repository("proj", false, false);
    backup_ok(repo);
    int64_t first_id = latest(repo)->id;
    fs::remove_all(m_source / "old");
    // put sets the same modification time again, so the change shows in the size, 5 bytes to 7,
    // and not in the time.
    put("a.txt", "alpha 2");
    fs::create_directories(archive_of(repo) / "empty/nested");

    backup_ok(repo);

    EXPECT_EQ(count("SELECT count(*) FROM archives"), 2);
    EXPECT_EQ(records(first_id).size(), 2u);
    EXPECT_EQ(latest_records(repo).size(), 1u);
    // The second session no longer records old/b.txt, but the first one does, so its copy stays.
    EXPECT_EQ(read_text(archive_of(repo) / "old/b.txt"), "beta");
    EXPECT_EQ(read_text(archive_of(repo) / "a.txt"), "alpha 2");
    // Neither folder holds a file; removing "nested" leaves "empty" empty, so both go.
    EXPECT_FALSE(fs::exists(archive_of(repo) / "empty"));
}

// Checks the sealed files byte by byte against the catalog, then changes one of three files to see
// which keep their iv and salt.
TEST_F(BackupTest, EncryptedLayoutHoldsOnlyStorageNamesAndReusedFilesKeepIvAndSalt) {
    put("a.txt", "alpha");
    put("dir/b.txt", "beta");
    put("dir/empty", "");
    Repository repo = add_repository("sealed", true, true);
    backup_ok(repo, "pw");

    std::vector<FileRecord> first = latest_records(repo);
    ASSERT_EQ(first.size(), 3u);
    std::vector<std::string> expected_names;
    for (const FileRecord& record : first) {
        EXPECT_TRUE(is_hex(*record.iv, 24)) << *record.iv;
        EXPECT_TRUE(is_hex(*record.salt, 32)) << *record.salt;
        // The recorded hash and size describe the plain source, not the sealed bytes in the
        // archive.
        EXPECT_EQ(record.sha256_hash, file_sha256(m_source / record.relative_path));
        fs::path copy = archive_of(repo) / encrypted_file_name(record.relative_path);
        std::string sealed = read_text(copy);
        // Sealing adds 48 bytes whatever the size: "alpha" becomes 53 bytes and the empty file 48.
        // The salt takes bytes 4 to 19 and the iv bytes 20 to 31, and the catalog holds the same
        // values as hex.
        EXPECT_EQ(sealed.size(), static_cast<size_t>(record.file_size) + 48);
        EXPECT_EQ(to_hex(reinterpret_cast<const uint8_t*>(sealed.data()) + 4, 16), *record.salt);
        EXPECT_EQ(to_hex(reinterpret_cast<const uint8_t*>(sealed.data()) + 20, 12), *record.iv);
        expected_names.push_back(encrypted_file_name(record.relative_path));
    }
    // The names were gathered in the order of the records, and hashes do not sort like the paths
    // they come from, so they are sorted before being compared with the tree.
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(tree_of(archive_of(repo)), expected_names);
    // The stored name depends on the relative path alone, not on the content. This is why the tree
    // has the same names after a.txt was edited.
    EXPECT_EQ(encrypted_file_name("dir/b.txt"), hex_digest("dir/b.txt"));

    put("a.txt", "alpha 2");
    backup_ok(repo, "pw");

    std::vector<FileRecord> second = latest_records(repo);
    ASSERT_EQ(second.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        bool changed = second[i].relative_path == "a.txt";
        // One comparison checks both directions: unchanged files must keep their iv and salt, and
        // the edited file must get new ones for its new content.
        EXPECT_EQ(second[i].iv == first[i].iv, !changed) << second[i].relative_path;
        EXPECT_EQ(second[i].salt == first[i].salt, !changed) << second[i].relative_path;
    }
    EXPECT_EQ(tree_of(archive_of(repo)), expected_names);
}

// The password is needed only when something has to be encrypted. A run that reuses all copies
// passes without one; a single new file makes it fail, with the previous session and the target
// left as they were.
TEST_F(BackupTest, EncryptedRunWithoutPasswordWorksOnlyWhileEverythingIsReused) {
    put("a.txt", "alpha");
    Repository repo = add_repository("sealed", true, true);
    backup_ok(repo, "pw");
    std::vector<FileRecord> before = latest_records(repo);

    Result<BackupSummary> reused = backup(repo);
    ASSERT_TRUE(reused.ok()) << reused.error();
    EXPECT_EQ(latest_records(repo)[0].iv, before[0].iv);

    put("b.txt", "beta");
    int64_t session_id = latest(repo)->id;
    Result<BackupSummary> refused = backup(repo);

    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Password is required for encrypted repository");
    EXPECT_EQ(latest(repo)->id, session_id);
    EXPECT_TRUE(staging_folders(m_target).empty());
}

// A trigger that fails the third file record of any session.
constexpr const char* k_failing_trigger =
    "CREATE TRIGGER fail_third BEFORE INSERT ON file_records "
    "WHEN (SELECT count(*) FROM file_records WHERE archive_id = NEW.archive_id) >= 2 "
    "BEGIN SELECT RAISE(ABORT, 'injected failure'); END";

TEST_F(BackupTest, FailedCatalogWriteLeavesNoPartOfTheSession) {
    for (const char* name : {"a", "b", "c", "d"}) {
        put(name, name);
    }
    Repository repo = add_repository("proj", false, true);
    // With four files, two records go in and the third insert fails. ABORT in SQLite undoes only
    // the failing statement, so the two earlier records vanish only if the run rolls its whole
    // transaction back; the zero counts below prove that it does.
    exec(k_failing_trigger);

    Result<BackupSummary> failed = backup(repo);

    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(),
              "Database transactional logging failed: Failed to insert file record: injected "
              "failure");
    EXPECT_EQ(count("SELECT count(*) FROM archives"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM file_records"), 0);

    // The trigger has to go before the retry, which would otherwise fail at its third record as
    // well. The retry also shows that the failed run left nothing that blocks a later one.
    exec("DROP TRIGGER fail_third");
    backup_ok(repo);
    EXPECT_EQ(latest_records(repo).size(), 4u);
}

// Here the trigger meets a catalog with a good session of two records. It counts per archive_id,
// so those two do not add to the new session's count, and the new one fails at its own third file.
TEST_F(BackupTest, FailedCatalogWriteKeepsThePreviousSessionInCharge) {
    for (const char* name : {"a", "b"}) {
        put(name, name);
    }
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    int64_t previous_id = latest(repo)->id;
    put("c", "c");
    put("d", "d");
    exec(k_failing_trigger);

    ASSERT_FALSE(backup(repo).ok());

    EXPECT_EQ(latest(repo)->id, previous_id);
    EXPECT_EQ(latest_records(repo).size(), 2u);
    // The older session is dropped only once the new one is stored, so a failed run still leaves
    // exactly one.
    EXPECT_EQ(count("SELECT count(*) FROM archives"), 1);
    exec("DROP TRIGGER fail_third");
    backup_ok(repo);
    EXPECT_EQ(latest_records(repo).size(), 4u);
    EXPECT_EQ(count("SELECT count(*) FROM archives"), 1);
}

// The old copy blocks the new one both ways: data/x.bin needs a folder where the file "data"
// stands, and "cfg" needs a file where a folder with content stands. The stale copies must give
// way first.
TEST_F(BackupTest, PathThatChangedKindReplacesItsOlderCopy) {
    put("data", "a file first");
    put("cfg/a.txt", "in a folder first");
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);

    fs::remove(m_source / "data");
    put("data/x.bin", "now in a folder");
    fs::remove_all(m_source / "cfg");
    put("cfg", "now a file");
    m_warnings.clear();
    Result<BackupSummary> second = backup(repo);

    ASSERT_TRUE(second.ok()) << second.error();
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(m_warnings.empty()) << m_warnings.front();
    EXPECT_EQ(read_text(archive_of(repo) / "data/x.bin"), "now in a folder");
    EXPECT_EQ(read_text(archive_of(repo) / "cfg"), "now a file");
    // A further run with nothing changed shows that the swapped paths and their new records agree.
    Result<BackupSummary> third = backup(repo);
    ASSERT_TRUE(third.ok()) << third.error();
}

// A file occupies the name of the repository's folder, so creating that folder fails with ENOTDIR.
// The run has to clear its staging folder on this path too and write no session.
TEST_F(BackupTest, ArchiveFolderThatIsAFileStopsTheRunBeforeTheCatalog) {
    put("a.txt", "alpha");
    Repository repo = add_repository("proj", false, true);
    write_text(archive_of(repo), "a file where the repository archive folder belongs");

    Result<BackupSummary> failed = backup(repo);

    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Failed to create target directory: Not a directory (os error 20)");
    EXPECT_EQ(count("SELECT count(*) FROM archives"), 0);
    EXPECT_TRUE(staging_folders(m_target).empty());
}

TEST_F(BackupTest, RunFailuresBeforeAnythingIsArchived) {
    put("a.txt", "alpha");
    Repository repo = add_repository("proj", false, true);

    // Only this copy of the repository is altered, so the later steps still start from the valid
    // one.
    Repository missing = repo;
    missing.path = path_to_text(m_dir / "no-such-folder");
    Result<BackupSummary> no_source = backup(missing);
    ASSERT_FALSE(no_source.ok());
    EXPECT_EQ(no_source.error(), "Repository source path '" + missing.path + "' does not exist");

    // Discovery's own error comes back unchanged.
    fs::create_directories(m_source / ".kivo.ignore");
    Result<BackupSummary> no_discovery = backup(repo);
    ASSERT_FALSE(no_discovery.ok());
    EXPECT_EQ(no_discovery.error(), "Failed to read .kivo.ignore: Is a directory (os error 21)");
    // Taken away again, or the next step would stop at this error instead of reaching the staging
    // folder.
    fs::remove(m_source / ".kivo.ignore");

    Repository long_name = repo;
    // 250 letters fit the 255-byte limit common to Linux file systems, but the 17 characters of
    // .tmp_kivo_backup_ bring the name to at least 267.
    long_name.name = std::string(250, 'n');
    Result<BackupSummary> no_staging = backup(long_name);
    ASSERT_FALSE(no_staging.ok());
    EXPECT_EQ(no_staging.error(),
              "Failed to create temporary backup directory: File name too long (os error 36)");

    // Only the catalog is left, and the lock file the run was made under.
    EXPECT_EQ(tree_of(m_target), (std::vector<std::string>{"kivo.db", "kivo.lock"}));
    EXPECT_EQ(count("SELECT count(*) FROM archives"), 0);
}

TEST_F(BackupTest, OneWayWarningsDoNotStopTheRun) {
    put("a.txt", "alpha");
    put("b.txt", "beta");
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    int64_t session_id = latest(repo)->id;
    // Records no run would write: one that climbs out of the archive folder, and
    // one whose copy is a folder with content.
    write_text(m_target / "outside.txt", "must survive");
    write_text(archive_of(repo) / "stuck/inside", "content");
    // The rows go into the latest session, so the next run finds two recorded paths that the
    // source lacks and tries to delete their copies.
    exec(
        "INSERT INTO file_records (archive_id, relative_path, file_size, mtime, sha256_hash) "
        "VALUES (" +
        std::to_string(session_id) + ", '../outside.txt', 1, 1, 'x'), (" +
        std::to_string(session_id) + ", 'stuck', 1, 1, 'x')");
    fs::remove(m_source / "b.txt");

    Result<BackupSummary> result = backup(repo);

    ASSERT_TRUE(result.ok()) << result.error();
    // The first path is refused before it is touched. The second fails because a copy is removed
    // as a single entry, not recursively, so a folder with content stays. Neither stops the
    // removal of b.txt.
    EXPECT_EQ(m_warnings,
              (std::vector<std::string>{
                  "Warning: Failed to remove deleted file from backup '../outside.txt': path is "
                  "outside the repository archive folder",
                  "Warning: Failed to remove deleted file from backup '" +
                      path_to_text(archive_of(repo) / "stuck") +
                      "': Directory not empty (os error 39)"}));
    EXPECT_EQ(read_text(m_target / "outside.txt"), "must survive");
    EXPECT_FALSE(fs::exists(archive_of(repo) / "b.txt"));
    EXPECT_EQ(count("SELECT count(*) FROM archives"), 1);
}

// A failure to drop older sessions is only a warning, but it changes what may be deleted: a copy
// goes only when no remaining session names it.
TEST_F(BackupTest, OneWayKeepsTheCopiesOfSessionsItCouldNotDrop) {
    put("a.txt", "alpha");
    put("b.txt", "beta");
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    exec(
        "CREATE TRIGGER keep_sessions BEFORE DELETE ON archives "
        "BEGIN SELECT RAISE(ABORT, 'sessions are kept'); END");
    fs::remove(m_source / "b.txt");

    Result<BackupSummary> result = backup(repo);

    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(m_warnings, std::vector<std::string>{"Warning: Failed to cleanup older archive "
                                                   "histories from DB: Failed to delete older "
                                                   "archives: sessions are kept"});
    // The older session is still kept, so the copy it names stays.
    EXPECT_EQ(count("SELECT count(*) FROM archives"), 2);
    EXPECT_EQ(read_text(archive_of(repo) / "b.txt"), "beta");
}

// The record of a copied file is taken from the bytes that were copied.
TEST(FileCopy, HashesTheBytesItWrites) {
    TempDir dir;
    std::string content(200000, 'k');
    // One odd byte far into otherwise uniform content makes order matter; with nothing but 'k',
    // blocks swapped or repeated in the copy would go unseen.
    content[123456] = 'x';
    write_text(dir / "source", content);

    Result<FileDigest> copied = copy_file_hashing(dir / "source", dir / "copy");

    ASSERT_TRUE(copied.ok()) << copied.error();
    EXPECT_EQ(copied->size, 200000);
    EXPECT_EQ(copied->sha256_hex, hex_digest(content));
    EXPECT_EQ(read_text(dir / "copy"), content);
}

// The error carries only the system's reason, not a path. A missing source and a missing
// destination folder therefore read the same, and the copy does not create parent folders.
TEST(FileCopy, ReportsTheFailingStep) {
    TempDir dir;
    write_text(dir / "source", "data");
    fs::create_directories(dir / "folder");
    struct Case {
        fs::path source;
        fs::path destination;
        std::string error;
    };
    const Case cases[] = {
        {dir / "missing", dir / "copy", "No such file or directory (os error 2)"},
        {dir / "folder", dir / "copy", "Is a directory (os error 21)"},
        {dir / "source", dir / "no-such-folder/copy", "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        Result<FileDigest> copied = copy_file_hashing(c.source, c.destination);
        ASSERT_FALSE(copied.ok()) << c.source;
        EXPECT_EQ(copied.error(), c.error) << c.source;
    }
}

TEST(ArchiveTree, EffectivelyEmptyAllowsOnlyOsLitterAndNotLinks) {
    TempDir dir;
    fs::create_directories(dir / "litter/sub/subsub");
    write_text(dir / "litter/.DS_Store", "");
    write_text(dir / "litter/sub/Thumbs.db", "");
    fs::create_directories(dir / "content/sub");
    // The lower-case name is deliberate: litter is matched with its exact spelling, so this file
    // counts as content.
    write_text(dir / "content/sub/thumbs.db", "");
    fs::create_directories(dir / "linked");
    // The link points to a folder that itself counts as empty, yet the link is content; it is not
    // followed. In "loop" following it would lead back to the same folder again and again.
    fs::create_directory_symlink(dir / "litter", dir / "linked/to-empty");
    fs::create_directories(dir / "loop");
    fs::create_directory_symlink(dir / "loop", dir / "loop/self");

    EXPECT_TRUE(is_effectively_empty(dir / "litter"));
    EXPECT_FALSE(is_effectively_empty(dir / "content"));
    EXPECT_FALSE(is_effectively_empty(dir / "linked"));
    EXPECT_FALSE(is_effectively_empty(dir / "loop"));
    // A folder that does not exist is not reported as empty.
    EXPECT_FALSE(is_effectively_empty(dir / "no-such-folder"));

    // Pruning follows the same rule: "litter" goes with its nested folders and litter files, while
    // the folders holding links or the lower-case file stay.
    prune_empty_dirs(dir.path(), dir.path());
    EXPECT_EQ(tree_of(dir.path()),
              (std::vector<std::string>{"content", "content/sub", "content/sub/thumbs.db", "linked",
                                        "linked/to-empty", "loop", "loop/self"}));
}

TEST(ArchiveTree, PlacingAStagedFileReplacesTheOlderCopy) {
    TempDir dir;
    write_text(dir / "staged", "new");
    write_text(dir / "archive/deep/copy", "old");
    fs::path target = dir / "archive/deep/copy";

    // The staged file is moved, not copied: it takes the place of the old content and is gone from
    // its first location.
    ASSERT_TRUE(place_staged_file(dir / "staged", target).ok());
    EXPECT_EQ(read_text(target), "new");
    EXPECT_FALSE(fs::exists(dir / "staged"));

    write_text(dir / "staged", "newer");
    // The same call works where no older copy exists.
    ASSERT_TRUE(place_staged_file(dir / "staged", dir / "archive/fresh-copy").ok());
    EXPECT_EQ(read_text(dir / "archive/fresh-copy"), "newer");
}

// The run's summary counts each file once by what became of it: stored anew,
// reused, kept unread, removed, or left out on purpose.
TEST_F(BackupTest, TheSummaryCountsWhatTheRunDidWithEachFile) {
    put(".kivo.ignore", "");  // no default patterns: only the regenerable layer leaves out
    put("keep.txt", "keep");
    put("edit.txt", "v1");
    put("gone.txt", "gone");
    put("locked.db", "held");
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    put("edit.txt", "version 2");
    fs::remove(m_source / "gone.txt");
    put("new.txt", "new");
    put("__pycache__/mod.pyc", "compiled");
    fs::create_symlink("keep.txt", m_source / "link.txt");
    // Set up after the first run, so locked.db already has a good copy. From here on reading it
    // fails with EIO, and the local object keeps the fault in force until the test ends.
    FileFaultPlan refuse;
    refuse.read_error = EIO;
    refuse.path_contains = "locked.db";
    ScopedFileFaults faults(refuse);

    Result<BackupSummary> summary = backup(repo);

    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_FALSE(summary->nothing_to_archive);
    EXPECT_EQ(summary->new_files, 1u);        // new.txt
    EXPECT_EQ(summary->changed_files, 1u);    // edit.txt
    EXPECT_EQ(summary->unchanged_files, 1u);  // keep.txt
    EXPECT_EQ(summary->removed_files, 1u);    // gone.txt
    // locked.db is counted twice on purpose: as an entry that could not be read, and as a file
    // whose earlier copy is kept.
    EXPECT_EQ(summary->unreadable_entries, 1u);
    EXPECT_EQ(summary->kept_unread, 1u);  // locked.db keeps its first copy
    EXPECT_EQ(summary->changed_while_read, 0u);
    EXPECT_EQ(summary->regenerable_left_out, 1u);
    EXPECT_EQ(summary->links_skipped, 1u);
    // 9 bytes of "version 2" and 3 of "new" make 12; the 4 of "keep" bring the total to 16. The
    // recorded 20 bytes also include the 4 of "held", which this run did not read.
    EXPECT_EQ(summary->bytes_copied, 12u);  // "version 2", "new"
    EXPECT_EQ(summary->total_bytes, 16u);   // and "keep"
    // The session records the kept unread file too.
    EXPECT_EQ(summary->recorded_files, 4u);
    EXPECT_EQ(summary->recorded_bytes, 20);
    EXPECT_EQ(latest(repo)->file_count, 4);
    EXPECT_EQ(latest(repo)->total_size, 20);
}

}  // namespace
}  // namespace kivo::test

namespace kivo::test {
namespace {

// A catalog written before names were encoded holds a name with U+FDD0 as it
// is; the next one-way run records the name's new text and keeps its copy,
// which both texts name, instead of deleting it as a vanished file's.
TEST_F(BackupTest, ARecordOfTheOldTextOfANameKeepsTheCopyItsNewTextNames) {
    // The three escaped bytes are the UTF-8 form of U+FDD0. The last escape ends because 'n' is no
    // hex digit; a letter from a to f there would be read as part of it.
    const std::string name = "odd\xEF\xB7\x90name.txt";  // U+FDD0 in a valid name
    write_text(m_source / name, "kept");
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    ASSERT_EQ(latest_records(repo).size(), 1u);
    // Makes sure the catalog's text differs from the raw name; otherwise the update below would
    // change nothing and the test would prove nothing.
    ASSERT_NE(latest_records(repo)[0].relative_path, name);
    // No WHERE is needed, as the catalog was just seen to hold a single record.
    exec("UPDATE file_records SET relative_path = '" + name + "'");

    BackupSummary summary = backup_summarized(repo);

    // The old text counts as removed since the new session does not record it, but its copy must
    // not be deleted, because the new text names the same file on disk.
    EXPECT_EQ(summary.removed_files, 1u);
    ASSERT_EQ(latest_records(repo).size(), 1u);
    EXPECT_NE(latest_records(repo)[0].relative_path, name);
    EXPECT_EQ(read_text(m_target / "proj" / name), "kept");
}

}  // namespace
}  // namespace kivo::test
