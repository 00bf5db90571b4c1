/*
 * Runs restore_archive against real folders: a test typically writes files under m_source, backs
 * them up, restores a session below m_dir and compares bytes, counts and messages. Failure comes
 * in two forms. A failed Result refuses the restore as a whole, while a successful one carries a
 * RestoreOutcome whose problems name the files that could not be restored. Tests use restore() to
 * look at a refusal and restore_attempted() when the restore has to run. To reach the failure
 * paths they change the archive folder, the destination or the catalog between backup and restore.
 */
#include "archive/restore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "archive/archive_layout.h"
#include "archive/password_probe.h"
#include "backup_fixture.h"
#include "platform/os_error.h"

namespace kivo::test {
namespace {

// Supplies the fixture's archive folder and catalog to each restore, so a test states only the
// repository, session, destination and password.
class RestoreTest : public BackupFixture {
  protected:
    // A password left out arrives as nullopt; plain repositories are restored that way, and an
    // encrypted one answers that a password is required.
    Result<RestoreOutcome> restore(const Repository& repository, int64_t session_id,
                                   const fs::path& destination,
                                   const std::optional<std::string>& password = std::nullopt) {
        return restore_archive(repository, session_id, path_to_text(destination), archive_folder(),
                               catalog(), password);
    }

    // A restore that must attempt every file; its outcome.
    RestoreOutcome restore_attempted(const Repository& repository, int64_t session_id,
                                     const fs::path& destination,
                                     const std::optional<std::string>& password = std::nullopt) {
        Result<RestoreOutcome> outcome = restore(repository, session_id, destination, password);
        // EXPECT and not ASSERT, because a fatal googletest assertion returns void and this
        // function returns a value. After a failure the caller gets an empty outcome instead of a
        // dereferenced error.
        EXPECT_TRUE(outcome.ok()) << outcome.error();
        return outcome ? *outcome : RestoreOutcome{};
    }

    // A record of `relative_path` holding `content` (by default one no copy holds).
    void add_record(int64_t session_id, const std::string& relative_path,
                    const std::optional<std::string>& content = std::nullopt) {
        // With content, size and hash are computed from it, so "alpha" is recorded as 5 bytes with
        // its real SHA-256 and a stored copy of those bytes matches. Without it the hash is "x",
        // which is too short to be the hash of anything.
        exec(
            "INSERT INTO file_records (archive_id, relative_path, file_size, mtime, "
            "sha256_hash) VALUES (" +
            std::to_string(session_id) + ", '" + relative_path + "', " +
            std::to_string(content ? content->size() : 1) + ", 1, '" +
            (content ? to_hex(sha256(*content)) : "x") + "')");
    }
};

TEST_F(RestoreTest, RestoresTheLatestOrAChosenSessionByteForByte) {
    // The explicit length is needed because the first byte is NUL; without it the string would be
    // empty. The \r\n pair would show a copy made in text mode.
    std::string binary("\x00\xff\x10\r\n\x00", 6);
    write_text(m_source / "a.bin", binary);
    write_text(m_source / "dir/sub/b.txt", "beta");
    write_text(m_source / "gone.txt", "only in the first session");
    Repository repo = add_repository("proj", false, false);
    backup_ok(repo);
    // Has to be read before the second backup, after which latest() returns the newer session.
    int64_t first_id = latest(repo)->id;
    fs::remove(m_source / "gone.txt");
    write_text(m_source / "dir/sub/b.txt", "beta, changed");
    backup_ok(repo);
    int64_t latest_id = latest(repo)->id;

    const fs::path destination = m_dir / "restore/deep/er";
    RestoreOutcome latest_restore = restore_attempted(repo, latest_id, destination);
    // googletest evaluates the streamed text only when the expectation fails, so front() is not
    // called on the empty list of a clean restore.
    EXPECT_TRUE(latest_restore.ok()) << latest_restore.problems.front();
    EXPECT_EQ(latest_restore.file_count, 2u);
    EXPECT_EQ(latest_restore.destination, path_to_text(destination));
    // The listing includes folders, so it also proves that gone.txt is absent from the later
    // session and that no temporary file is left behind.
    EXPECT_EQ(tree_of(destination),
              (std::vector<std::string>{"a.bin", "dir", "dir/sub", "dir/sub/b.txt"}));
    EXPECT_EQ(read_text(destination / "a.bin"), binary);
    EXPECT_EQ(read_text(destination / "dir/sub/b.txt"), "beta, changed");

    // An older session brings back its own bytes of every path it lists, also
    // of files changed or deleted since; files already in the destination are
    // replaced.
    write_text(destination / "a.bin", "stale");
    // Goes into the folder the newer session was restored to, so "beta" has to replace "beta,
    // changed" and gone.txt has to appear, which makes three files.
    RestoreOutcome first_restore = restore_attempted(repo, first_id, destination);
    EXPECT_TRUE(first_restore.ok()) << first_restore.problems.front();
    EXPECT_EQ(first_restore.file_count, 3u);
    EXPECT_EQ(first_restore.destination, path_to_text(destination));
    EXPECT_EQ(read_text(destination / "a.bin"), binary);
    EXPECT_EQ(read_text(destination / "dir/sub/b.txt"), "beta");
    EXPECT_EQ(read_text(destination / "gone.txt"), "only in the first session");
}

TEST_F(RestoreTest, RestoringTwiceIntoOneFolderReplacesReadOnlyFiles) {
    write_text(m_source / "locked.txt", "read-only bytes");
    write_text(m_source / "open.txt", "writable bytes");
    // Read-only on both systems (Windows: the read-only attribute).
    const fs::perms read_only =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    // The constant holds the write bits, and perm_options::remove takes them away while leaving
    // the others alone. This is done before the backup, so the archive is made from a source file
    // that is already read-only.
    fs::permissions(m_source / "locked.txt", read_only, fs::perm_options::remove);
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    const int64_t session_id = latest(repo)->id;
    const fs::path destination = m_dir / "twice";

    // Round 1 writes into a new folder; round 2 meets the files of round 1, one of them read-only,
    // and must give the same result.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        RestoreOutcome outcome = restore_attempted(repo, session_id, destination);
        EXPECT_TRUE(outcome.ok()) << outcome.problems.front();
        EXPECT_EQ(outcome.file_count, 2u);
        EXPECT_EQ(outcome.destination, path_to_text(destination));
        EXPECT_EQ(read_text(destination / "locked.txt"), "read-only bytes");
        EXPECT_EQ(read_text(destination / "open.txt"), "writable bytes");
#ifndef _WIN32
        // The restored file has to lack the owner's write bit, as its source did when it was
        // backed up.
        EXPECT_EQ(fs::status(destination / "locked.txt").permissions() & fs::perms::owner_write,
                  fs::perms::none);
#endif
        // Read-only whatever the restore gave it, so the second round replaces
        // a file that refuses writes.
        fs::permissions(destination / "locked.txt", read_only, fs::perm_options::remove);
    }
}

TEST_F(RestoreTest, SessionOfAnotherRepositoryRestoresNothing) {
    write_text(m_source / "a.txt", "this repository's copy");
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    // Qualified with kivo:: because the fixture has its own add_repository, which would hide the
    // catalog function inside a test body.
    auto other_id =
        kivo::add_repository(catalog(), "other", path_to_text(m_dir / "elsewhere"), false, true);
    ASSERT_TRUE(other_id.ok()) << other_id.error();
    exec("INSERT INTO archives (repo_id, timestamp, file_count, total_size) VALUES (" +
         std::to_string(*other_id) + ", '2026-01-01T00:00:00+00:00', 1, 1)");
    // Only the id is filled in, which is enough for latest() to find the session inserted above.
    Repository other;
    other.id = *other_id;
    int64_t other_session = latest(other)->id;
    add_record(other_session, "a.txt");

    // Both repositories have a record of a.txt, so the session has to be looked up together with
    // its repository. The answer is the same as for a session that does not exist.
    Result<RestoreOutcome> restored = restore(repo, other_session, m_dir / "out");
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error(), "No files found in the specified archive session");
    EXPECT_FALSE(fs::exists(m_dir / "out/a.txt"));
}

TEST_F(RestoreTest, EncryptedRestoreNeedsTheRightPassword) {
    write_text(m_source / "a.txt", "alpha");
    // An empty file still has an encrypted copy that can accept or refuse a password, and as the
    // smallest one it comes first in the lists of refused copies.
    write_text(m_source / "dir/empty", "");
    Repository repo = add_repository("sealed", true, true);
    backup_ok(repo, "right");
    int64_t session_id = latest(repo)->id;

    RestoreOutcome restored = restore_attempted(repo, session_id, m_dir / "ok", "right");
    EXPECT_TRUE(restored.ok()) << restored.problems.front();
    EXPECT_EQ(read_text(m_dir / "ok/a.txt"), "alpha");
    EXPECT_TRUE(fs::is_regular_file(m_dir / "ok/dir/empty"));
    EXPECT_EQ(fs::file_size(m_dir / "ok/dir/empty"), 0u);

    // A password that the smallest copies refuse stops the restore before
    // anything is written.
    Result<RestoreOutcome> wrong = restore(repo, session_id, m_dir / "wrong", "wrong");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.kind(), ErrorKind::wrong_password);
    // Both copies refused, so the message offers both explanations. They are named by size:
    // dir/empty with 0 bytes, then a.txt with 5.
    EXPECT_EQ(wrong.error(),
              "AES-256-GCM decryption failed: check your password: wrong password or damaged data; "
              "or these copies are damaged: '" +
                  path_to_text(fs::path("dir") / "empty") +
                  "', 'a.txt' (`kivo verify` checks every copy)");
    EXPECT_TRUE(tree_of(m_dir / "wrong").empty());

    // One damaged copy among the smallest does not: the others are restored,
    // and the damaged one is named.
    write_text(m_source / "big.txt", std::string(5000, 'b'));
    backup_ok(repo, "right");
    const int64_t second = latest(repo)->id;
    // Overwritten after the second backup, so the session still lists the file. The copy of a.txt
    // still opens with "right", which proves the password and lets the restore go on.
    write_text(archive_of(repo) / encrypted_file_name(path_to_text(fs::path("dir") / "empty")),
               "KIVO damaged beyond repair");
    RestoreOutcome damaged = restore_attempted(repo, second, m_dir / "damaged", "right");
    EXPECT_EQ(damaged.problems.size(), 1u);
    EXPECT_EQ(read_text(m_dir / "damaged/big.txt"), std::string(5000, 'b'));

    Result<RestoreOutcome> none = restore(repo, second, m_dir / "none");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "Password is required for encrypted recovery");
    EXPECT_FALSE(fs::exists(m_dir / "none/a.txt"));
}

// Flips the last byte of a file (an encrypted copy's tag), keeping its size.
void damage(const fs::path& path) {
    // The file must not be empty, since back() needs a byte. XOR with a nonzero value changes any
    // byte, but a second call on the same file would bring the old byte back.
    std::string bytes = read_text(path);
    bytes.back() = static_cast<char>(bytes.back() ^ 0x5a);
    write_text(path, bytes);
}

TEST_F(RestoreTest, APasswordIsRefusedOnlyWhenEightCopiesInARowRefuseIt) {
    // Ten files of growing size: the copies are tried in this order.
    std::vector<std::string> names;
    // File i holds i + 1 bytes, from f0 with 1 to f9 with 10, so the order by size is also the
    // order by name.
    for (int i = 0; i < 10; ++i) {
        names.push_back("f" + std::to_string(i));
        write_text(m_source / names.back(), std::string(static_cast<size_t>(i) + 1, 'x'));
    }
    Repository repo = add_repository("sealed", true, true);
    backup_ok(repo, "right");
    const std::vector<FileRecord> listed = latest_records(repo);
    const ArchiveLayout layout = archive_folder().layout("sealed", true).value();
    // Joins the first names with a separator. With "', '" and the outer quotes added by the
    // caller, two names give 'f0', 'f1', the form used in the messages.
    auto first = [&](size_t count, const char* separator) {
        std::string joined;
        for (size_t i = 0; i < count; ++i) {
            joined += (i == 0 ? "" : separator) + names[i];
        }
        return joined;
    };

    struct Case {
        size_t damaged;  // the smallest copies damaged so far
        const char* password;
        bool refused;
    };
    // The damaged counts must not decrease, because damage stays on disk from case to case. With 7
    // damaged, f0 to f6 refuse "right" but f7 opens, so the password stands. With 8, f0 to f7
    // refuse in a row and the password is refused although f8 and f9 are whole.
    const Case cases[] = {
        {0, "wrong", true},  {0, "right", false}, {2, "right", false},
        {7, "right", false}, {8, "right", true},  {8, "wrong", true},
    };
    // Lives outside the loop so that each copy is damaged once; going from 2 to 7 touches only f2
    // to f6.
    size_t damaged = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.damaged) + " damaged, " + c.password);
        for (; damaged < c.damaged; ++damaged) {
            damage(archive_of(repo) / encrypted_file_name(names[damaged]));
        }
        PasswordProbe probe = probe_password_copies(listed, layout, c.password);
        EXPECT_EQ(probe.refused(), c.refused);
        if (c.refused) {
            EXPECT_EQ(probe.refused_copies, "'" + first(8, "', '") + "'");
            // A refused password leaves this list empty: with no copy opened, damage cannot be
            // told from a wrong password, so the copies are reported in refused_copies instead.
            EXPECT_TRUE(probe.damaged.empty());
            continue;
        }
        std::vector<std::string> found;
        // The probe reports indexes into the list it was given, so they have to be looked up in
        // that same list. Sorting then frees the comparison from the order in which they were
        // found.
        for (size_t index : probe.damaged) {
            found.push_back(listed[index].relative_path);
        }
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, std::vector<std::string>(names.begin(), names.begin() + c.damaged));
    }
    // Eight damaged copies in a row refuse the right password in a restore too.
    Result<RestoreOutcome> refused = restore(repo, latest(repo)->id, m_dir / "out", "right");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("; or these copies are damaged: '" + first(8, "', '") + "'"),
              std::string::npos)
        << refused.error();
}

TEST_F(RestoreTest, RefusalsBeforeAnyFileIsAttempted) {
    write_text(m_source / "a.txt", "alpha");
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    int64_t session_id = latest(repo)->id;

    // The destination is created before the session is found to have no files, so the folders
    // exist even though the restore is refused.
    Result<RestoreOutcome> no_session = restore(repo, session_id + 100, m_dir / "made/by/restore");
    ASSERT_FALSE(no_session.ok());
    EXPECT_EQ(no_session.error(), "No files found in the specified archive session");
    EXPECT_TRUE(fs::is_directory(m_dir / "made/by/restore"));

    // A plain file takes the place of a parent folder, so the destination below it cannot be
    // created.
    write_text(m_dir / "a-file", "");
    Result<RestoreOutcome> no_destination = restore(repo, session_id, m_dir / "a-file/below");
    ASSERT_FALSE(no_destination.ok());
#ifdef _WIN32
    // Windows' own code for a file on the way to a folder: ERROR_DIRECTORY.
    const std::string not_a_folder = os_error_text(267);
#else
    const std::string not_a_folder = "Not a directory (os error 20)";
#endif
    EXPECT_EQ(no_destination.error(),
              "Failed to create restore destination folder: " + not_a_folder);

    // Session and destination are valid here, which leaves the missing archive folder as the only
    // reason to refuse.
    fs::remove_all(archive_of(repo));
    Result<RestoreOutcome> no_archive = restore(repo, session_id, m_dir / "partial");
    ASSERT_FALSE(no_archive.ok());
    EXPECT_EQ(no_archive.error(),
              "Backup source folder '" + path_to_text(archive_of(repo)) + "' does not exist");
}

#ifdef _WIN32
// The system's own words for putting a file where a folder stands, which differ between the two
// platforms.
const std::string k_folder_in_the_way = os_error_text(5);  // ERROR_ACCESS_DENIED
#else
const std::string k_folder_in_the_way = "Is a directory (os error 21)";
#endif

// Three of the four files fail, each for its own reason: c.txt has no copy, d.txt meets a folder
// and sub/b.txt meets a file where its folder belongs. None of them may stop a.txt from being
// restored.
TEST_F(RestoreTest, GoesOnPastFilesItCannotRestoreAndNamesEach) {
    for (const char* name : {"a.txt", "sub/b.txt", "c.txt", "d.txt"}) {
        write_text(m_source / name, std::string("content of ") + name);
    }
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    int64_t session_id = latest(repo)->id;
    fs::remove(archive_of(repo) / "c.txt");
    // A file where a restored file's folder belongs, a folder where a file belongs.
    const fs::path destination = m_dir / "dest";
    write_text(destination / "sub", "in the way");
    // The inner folder keeps d.txt from being empty, so removing an empty folder would not clear
    // the way.
    fs::create_directories(destination / "d.txt/inside");

    RestoreOutcome outcome = restore_attempted(repo, session_id, destination);

    // Sorted because the order of the problems is not part of what is checked.
    std::sort(outcome.problems.begin(), outcome.problems.end());
    EXPECT_EQ(outcome.problems,
              (std::vector<std::string>{
                  "Failed to restore 'c.txt': Backup file '" +
                      path_to_text(archive_of(repo) / "c.txt") + "' not found",
                  "Failed to restore 'd.txt': Failed to restore file: " + k_folder_in_the_way,
                  "Failed to restore '" + path_to_text(fs::path("sub") / "b.txt") +
                      "': Failed to create path: '" + path_to_text(destination / "sub") +
                      "' is a link or not a folder; a restore never follows links"}));
    EXPECT_EQ(read_text(destination / "a.txt"), "content of a.txt");
    EXPECT_EQ(read_text(destination / "sub"), "in the way");
    // Counts the files the session lists, not those written: one was restored and three failed,
    // yet the count is 4.
    EXPECT_EQ(outcome.file_count, 4u);
    EXPECT_EQ(outcome.destination, path_to_text(destination));
}

TEST_F(RestoreTest, UnfinishedFilesOfKilledRestoresGoFromTheFoldersItWritesInto) {
    write_text(m_source / "a.txt", "alpha");
    write_text(m_source / "sub/b.txt", "beta");
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    const fs::path destination = m_dir / "dest";
    // The form that is removed is the prefix followed by two numbers joined by a hyphen. Among the
    // kept names, "notes" has no number, "1-x" lacks the second and "--1" lacks the first.
    const std::vector<std::string> unfinished = {".kivo-restore-123-0",
                                                 "sub/.kivo-restore-4567-89"};
    // Other names, a folder of that form, and a folder this restore does not write into.
    const std::vector<std::string> kept = {".kivo-restore-notes", ".kivo-restore-1-x",
                                           ".kivo-restore--1", ".kivo-tmp-1-1",
                                           "other/.kivo-restore-1-1"};
    // Both groups get the same content, so a kept file proves itself by still reading "left
    // behind".
    for (const std::vector<std::string>* names : {&unfinished, &kept}) {
        for (const std::string& name : *names) {
            write_text(destination / name, "left behind");
        }
    }
    fs::create_directories(destination / "sub/.kivo-restore-2-2");
#ifndef _WIN32
    // A link of that form goes itself; what it points at stays.
    write_text(m_dir / "outside", "not the restore's");
    fs::create_symlink(m_dir / "outside", destination / "sub/.kivo-restore-3-3");
#endif

    RestoreOutcome restored = restore_attempted(repo, latest(repo)->id, destination);

    EXPECT_TRUE(restored.ok()) << restored.problems.front();
    for (const std::string& name : unfinished) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(destination / name))) << name;
    }
    for (const std::string& name : kept) {
        EXPECT_EQ(read_text(destination / name), "left behind") << name;
    }
    EXPECT_TRUE(fs::is_directory(destination / "sub/.kivo-restore-2-2"));
#ifndef _WIN32
    // symlink_status looks at the link itself. A plain exists() follows it, and would also report
    // false if the link had stayed and its target had been deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination / "sub/.kivo-restore-3-3")));
    EXPECT_EQ(read_text(m_dir / "outside"), "not the restore's");
#endif
    EXPECT_EQ(read_text(destination / "sub/b.txt"), "beta");
}

TEST_F(RestoreTest, MissingEncryptedCopyIsNamedByItsStorageName) {
    write_text(m_source / "a.txt", "alpha");
    Repository repo = add_repository("sealed", true, true);
    backup_ok(repo, "pw");
    fs::path sealed = archive_of(repo) / encrypted_file_name("a.txt");
    // The only copy is gone, so there is none to refuse the password; the restore runs and reports
    // one problem instead of failing as a whole.
    fs::rename(sealed, m_dir / "moved-away");

    RestoreOutcome restored = restore_attempted(repo, latest(repo)->id, m_dir / "out", "pw");

    EXPECT_EQ(restored.problems,
              std::vector<std::string>{"Failed to restore 'a.txt': Encrypted backup file '" +
                                       path_to_text(sealed) + "' not found"});
}

TEST_F(RestoreTest, RefusesRecordPathsThatLeaveTheDestination) {
    write_text(m_source / "a.txt", "alpha");
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    // Copies placed where an unguarded join would find them.
    write_text(m_target / "escape.txt", "archived outside");

    // The paths climb out directly, climb out after going down, or are absolute. "./a.txt" would
    // stay inside and an empty path names no file, yet both are refused too.
    for (const char* unsafe : {"../escape.txt", "../../escape.txt", "sub/../../escape.txt",
                               "/tmp/kivo-escape.txt", "./a.txt", ""}) {
        SCOPED_TRACE(unsafe);
        // Each path gets a new session with one good and one unsafe record. The copy of a.txt from
        // the single backup serves them all, because its record carries the real size and hash.
        int64_t session_id = *create_archive_session(catalog(), repo.id, 2, 0, std::nullopt);
        add_record(session_id, "a.txt", "alpha");
        add_record(session_id, unsafe);
        const fs::path destination = m_dir / "restore/inner";

        RestoreOutcome restored = restore_attempted(repo, session_id, destination);

        ASSERT_EQ(restored.problems.size(), 1u);
        EXPECT_EQ(restored.problems[0],
                  std::string("Unsafe path in archive record: '") + unsafe + "'");
        EXPECT_EQ(read_text(destination / "a.txt"), "alpha");
        // The destination lies two levels deep so that an escape would be visible: "../escape.txt"
        // would land in restore, and "../../escape.txt" in m_dir, which is checked next.
        EXPECT_EQ(tree_of(m_dir / "restore"), (std::vector<std::string>{"inner", "inner/a.txt"}));
        EXPECT_FALSE(fs::exists(m_dir / "escape.txt"));
        EXPECT_FALSE(fs::exists("/tmp/kivo-escape.txt"));
        // Without this, a.txt from one round would satisfy the check of the next even if nothing
        // had been restored.
        fs::remove_all(m_dir / "restore");
    }
}

}  // namespace
}  // namespace kivo::test
