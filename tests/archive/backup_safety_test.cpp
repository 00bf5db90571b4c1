// What a backup run does when the world moves under it: files that vanish or
// turn into links while it runs, a mistyped password, its own leftovers, and a
// failure part-way.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "archive/archive_layout.h"
#include "archive/backup.h"
#include "archive/backup_plan.h"
#include "archive/confined_copies.h"
#include "archive/placing_journal.h"
#include "archive/restore.h"
#include "backup_fixture.h"
#include "db/timestamp.h"
#include "platform/file_faults.h"
#include "platform/os_error.h"
#include "support/skip_on_windows.h"

#ifndef _WIN32
#include <fcntl.h>

#include <cstdio>
#endif

namespace kivo::test {
namespace {

// Puts a link to `target` at `place` and moves what was there to `moved`, in
// one step as anything watching `place` sees it: never is nothing there.
void exchange_for_link(const fs::path& place, const fs::path& target, const fs::path& moved) {
    fs::create_directory_symlink(target, moved);
#ifndef _WIN32
    ASSERT_EQ(::renameat2(AT_FDCWD, moved.c_str(), AT_FDCWD, place.c_str(), RENAME_EXCHANGE), 0)
        << std::strerror(errno);
#else
    (void)place;  // the tests that exchange are skipped on Windows
#endif
}

// Looks at direct children of the archive folder and matches by prefix alone, so a folder of any
// repository counts, even one whose timestamp is malformed. The result is sorted for comparison
// with literal lists.
std::vector<std::string> staging_folders(const fs::path& target) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(target)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(".tmp_kivo_backup_", 0) == 0) {
            found.push_back(name);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Every file below `folder` with its bytes.
std::map<std::string, std::string> contents_of(const fs::path& folder) {
    // The check for a regular file follows links, so a link to a file would show up here with the
    // bytes it leads to. Folders are left out, hence an empty folder does not show in a
    // comparison.
    std::map<std::string, std::string> files;
    for (const std::string& name : tree_of(folder)) {
        if (fs::is_regular_file(folder / name)) {
            files[name] = read_text(folder / name);
        }
    }
    return files;
}

#ifdef _WIN32
// Native error numbers of the platform. The tests inject them through a fault plan and build the
// expected message from the same constant, so the text fits whatever the system calls the error.
const int k_disk_full = 112;  // ERROR_DISK_FULL
const int k_io_error = 1117;  // ERROR_IO_DEVICE
#else
const int k_disk_full = ENOSPC;
const int k_io_error = EIO;
#endif

using BackupSafetyTest = BackupFixture;

TEST_F(BackupSafetyTest, AFileThatVanishesOrTurnsIntoALinkIsLeftOutWithAWarning) {
    KIVO_SKIP_ON_WINDOWS("symbolic links cannot be made here");
    write_text(m_source / "kept.txt", "kept");
    write_text(m_source / "swap.tmp", "an editor's swap file");
    write_text(m_source / "swapped.txt", "a regular file when listed");
    write_text(m_dir / "outside/secret", "outside the repository");
    Repository repo = add_repository("proj", false, true);
    BackupHooks hooks;
    hooks.after_discovery = [&] {
        fs::remove(m_source / "swap.tmp");
        fs::remove(m_source / "swapped.txt");
        fs::create_symlink(m_dir / "outside/secret", m_source / "swapped.txt");
    };

    Result<BackupSummary> result = run_backup(
        repo, writable(), {}, catalog(), std::nullopt,
        [this](const std::string& line) { m_warnings.push_back(line); }, hooks);

    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->recorded_files, 1u);
    EXPECT_EQ(result->recorded_bytes, 4);
    // Both counted: what the run should have kept and did not.
    EXPECT_EQ(result->missed.vanished_files, 1u);
    EXPECT_EQ(result->missed.not_regular, 1u);
    EXPECT_EQ(result->missed.total(), 2u);
    EXPECT_EQ(m_warnings, (std::vector<std::string>{
                              "Warning: Skipping '" + path_to_text(m_source / "swap.tmp") +
                                  "': the file vanished before it could be archived",
                              "Warning: Skipping '" + path_to_text(m_source / "swapped.txt") +
                                  "': it is no longer a regular file"}));
    EXPECT_EQ(contents_of(archive_of(repo)),
              (std::map<std::string, std::string>{{"kept.txt", "kept"}}));
}

TEST_F(BackupSafetyTest, AMistypedPasswordIsRefusedBeforeAnythingIsWritten) {
    write_text(m_source / "big.bin", std::string(100000, 'b'));
    write_text(m_source / "small.txt", "small");
    Repository repo = add_repository("sealed", true, true);
    backup_ok(repo, "right");
    const auto archived = contents_of(m_target);
    write_text(m_source / "new.txt", "needs a new copy");

    Result<BackupSummary> wrong = backup(repo, "wrong");

    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.kind(), ErrorKind::wrong_password);
    EXPECT_EQ(wrong.error(),
              "Encryption password does not match the archived files of 'sealed'; or these "
              "copies are damaged: 'small.txt', 'big.bin' (`kivo verify` checks every copy)");
    EXPECT_EQ(contents_of(m_target).size(), archived.size());
    for (const auto& [name, bytes] : archived) {
        if (name != "kivo.db") {
            EXPECT_EQ(read_text(m_target / name), bytes) << name;
        }
    }
    EXPECT_EQ(count("SELECT count(*) FROM archives"), 1);
    EXPECT_TRUE(staging_folders(m_target).empty());
    // With everything reused no file needs the password, and it is refused
    // all the same: no session is recorded under it. The right one passes.
    fs::remove(m_source / "new.txt");
    Result<BackupSummary> reused = backup(repo, "wrong");
    ASSERT_FALSE(reused.ok());
    EXPECT_EQ(reused.kind(), ErrorKind::wrong_password);
    EXPECT_EQ(count("SELECT count(*) FROM archives"), 1);
    EXPECT_TRUE(staging_folders(m_target).empty());
    write_text(m_source / "new.txt", "needs a new copy");
    backup_ok(repo, "right");
}

TEST_F(BackupSafetyTest, StaleStagingFoldersOfTheRepositoryAreRemovedFirst) {
    write_text(m_source / "changed.txt", "new content");
    Repository repo = add_repository("proj", false, true);
    // Leftovers of stopped runs, one from this very second, with stale copies
    // of a file that changed and of one nobody knows.
    const std::string now = compact_local_timestamp_now();
    // A leftover stamped with the current second may carry the very name a run starting now would
    // take, so an old date alone would not cover that clash.
    for (const std::string& stamp : {std::string("20000101000000"), now}) {
        // A stale copy bearing the name of a real source file could pass for this run's own if the
        // folder were reused. The expected \"new content\" at the end rules that out.
        write_text(m_target / (".tmp_kivo_backup_" + stamp + "_proj/changed.txt"), "stale");
        write_text(m_target / (".tmp_kivo_backup_" + stamp + "_proj/unknown.txt"), "stale");
    }
    // These two must survive. The first has a full 14-digit stamp but another repository's name;
    // the second has the right name but a stamp of 4 digits.
    write_text(m_target / ".tmp_kivo_backup_20000101000000_other/a", "another repository's");
    write_text(m_target / ".tmp_kivo_backup_2000_proj/a", "not a staging name");

    backup_ok(repo);

    // Both names agree up to 2000; there a 0 follows in one and an underscore in the other. The
    // digit sorts first, so the longer stamp leads the list.
    EXPECT_EQ(staging_folders(m_target),
              (std::vector<std::string>{".tmp_kivo_backup_20000101000000_other",
                                        ".tmp_kivo_backup_2000_proj"}));
    EXPECT_EQ(contents_of(archive_of(repo)),
              (std::map<std::string, std::string>{{"changed.txt", "new content"}}));
}

TEST_F(BackupSafetyTest, AFailedRunRemovesItsStagingFolderAndKeepsThePreviousSession) {
    write_text(m_source / "a.txt", "alpha");
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    // The id is kept to prove later that the failed run neither added a session nor replaced this
    // one.
    const int64_t session = latest(repo)->id;
    write_text(m_source / "a.txt", "alpha, changed");
    // Something that is not a folder where the set-aside copies belong.
    write_text(archive_of(repo) / ".kivo-versions", "in the way");

    Result<BackupSummary> failed = backup(repo);

    // The run fails while moving files into place, after the changed copy was staged. The staging
    // folder must therefore be cleaned up on the failure path too, and the archived a.txt must
    // still be the old one.
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Failed to move files to final destination: " +
                                  not_an_archive_folder_text(archive_of(repo) / ".kivo-versions"));
    EXPECT_TRUE(staging_folders(m_target).empty());
    EXPECT_EQ(latest(repo)->id, session);
    EXPECT_EQ(read_text(archive_of(repo) / "a.txt"), "alpha");

    // With the obstacle gone the same source state is archived normally, so the failed run left
    // nothing that blocks or misleads the next one.
    fs::remove(archive_of(repo) / ".kivo-versions");
    backup_ok(repo);
    EXPECT_EQ(read_text(archive_of(repo) / "a.txt"), "alpha, changed");
}

// A link planted at the versions folder while the run works, after its first
// look at the archive: it is removed, the journal and the set-aside copy are
// never written through it, and the session before still restores.
TEST_F(BackupSafetyTest, AVersionsFolderSwappedForALinkDuringTheRunIsNeverWrittenThrough) {
    KIVO_SKIP_ON_WINDOWS("symbolic links cannot be made here");
    write_text(m_source / "a.txt", "alpha");
    // Snapshot mode matters here: the first session is kept, so its copy of a.txt has to be set
    // aside before the changed file takes its place. That makes the run write to the versions
    // folder.
    Repository repo = add_repository("proj", false, false);
    backup_ok(repo);
    const int64_t session = latest(repo)->id;
    write_text(m_source / "a.txt", "alpha, changed");
    fs::create_directories(m_dir / "elsewhere");
    BackupHooks hooks;
    // The hook fires after the file was read and before anything is placed. The error code lets
    // the removal pass when no versions folder exists yet, and removing a link deletes the link,
    // not what it leads to, so the hook could also run twice.
    hooks.after_read_pass = [&](std::string_view, int) {
        std::error_code ec;
        fs::remove_all(archive_of(repo) / ".kivo-versions", ec);
        fs::create_directory_symlink(m_dir / "elsewhere", archive_of(repo) / ".kivo-versions");
    };

    Result<BackupSummary> result = run_backup(
        repo, writable(), {}, catalog(), std::nullopt,
        [this](const std::string& line) { m_warnings.push_back(line); }, hooks);

    ASSERT_TRUE(result.ok()) << result.error();
    // An empty folder proves that nothing was written through the link: a journal or a set-aside
    // copy following it would have landed here.
    EXPECT_TRUE(fs::is_empty(m_dir / "elsewhere"));
    EXPECT_FALSE(fs::is_symlink(archive_of(repo) / ".kivo-versions"));
    // The archive now holds the changed a.txt at its normal place, so the first session can get
    // \"alpha\" back just from the copy that was set aside during this run.
    Result<RestoreOutcome> first = restore_archive(repo, session, path_to_text(m_dir / "out"),
                                                   archive_folder(), catalog(), {});
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(first->ok());
    EXPECT_EQ(read_text(m_dir / "out" / "a.txt"), "alpha");
}

TEST_F(BackupSafetyTest, ALinkInTheArchiveIsReplacedNeverFollowed) {
    KIVO_SKIP_ON_WINDOWS("symbolic links cannot be made here");
    write_text(m_source / "sub/a.txt", "alpha");
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    // A link where an archived copy's folder belongs, pointing outside.
    fs::create_directories(m_dir / "elsewhere");
    // The folder has to go first, because a link cannot be created over an existing entry. The
    // change to a.txt then forces the run to write below sub, which is where following the link
    // would put the copy outside the archive.
    fs::remove_all(archive_of(repo) / "sub");
    fs::create_symlink(m_dir / "elsewhere", archive_of(repo) / "sub");
    write_text(m_source / "sub/a.txt", "alpha 2");

    backup_ok(repo);

    // The three checks belong together: nothing went outside, sub is a real folder again, and the
    // new copy lies in it.
    EXPECT_TRUE(fs::is_empty(m_dir / "elsewhere"));
    EXPECT_FALSE(fs::is_symlink(archive_of(repo) / "sub"));
    EXPECT_EQ(read_text(archive_of(repo) / "sub/a.txt"), "alpha 2");
}

// An encrypted copy has no permission bits that would give a stand-in away:
// a link in its place is never reused, even one to a copy that decrypts.
TEST_F(BackupSafetyTest, ALinkInPlaceOfAnEncryptedCopyIsNeverReused) {
    KIVO_SKIP_ON_WINDOWS("symbolic links cannot be made here");
    write_text(m_source / "a.txt", "alpha");
    Repository repo = add_repository("proj", true, true);
    backup_ok(repo, "pw");
    const fs::path copy = archive_of(repo) / encrypted_file_name("a.txt");
    const uintmax_t copy_size = fs::file_size(copy);
    // The link's own size (the length of what it names) is the copy's, so only
    // its kind tells it apart.
    const std::string target = "../../" + std::string(copy_size - 6, 'c');
    // The genuine encrypted copy moves to where the link will point, so reading through the link
    // gives content that still decrypts. Neither size nor content then betrays the exchange.
    fs::rename(copy, m_dir / target.substr(6));
    fs::create_symlink(target, copy);
    // These two confirm the setup before the run: the entry is a link, and reading through it
    // gives as many bytes as the copy had. Were either untrue, the test could pass for the wrong
    // reason.
    ASSERT_EQ(fs::symlink_status(copy).type(), fs::file_type::symlink);
    ASSERT_EQ(read_text(copy).size(), copy_size);

    BackupSummary summary = backup_summarized(repo, "pw");

    // The source never changed; the file counts as changed because its copy was rejected.
    EXPECT_EQ(summary.changed_files, 1u);
    EXPECT_EQ(summary.unchanged_files, 0u);
    // The link itself was replaced by a regular file. The new copy has the old size because the
    // same content was encrypted again.
    EXPECT_EQ(fs::symlink_status(copy).type(), fs::file_type::regular);
    EXPECT_EQ(fs::file_size(copy), copy_size);
}

TEST_F(BackupSafetyTest, AFullDiskFailsTheRunCleanlyAndTheNextRunSucceeds) {
    write_text(m_source / "a.txt", "alpha");
    Repository repo = add_repository("proj", false, false);
    backup_ok(repo);
    const int64_t session = latest(repo)->id;
    write_text(m_source / "a.txt", "alpha, changed");
    write_text(m_source / "big.bin", std::string(300000, 'b'));
    {
        FileFaultPlan full;
        // The limit falls inside big.bin with its 300000 bytes, while the 14 bytes of the changed
        // a.txt are far below it. The write thus fails part-way through a copy.
        full.write_fail_after = 100000;
        full.write_error = k_disk_full;
        // The fault is limited to paths in a staging folder. Its scope ends with this block, so
        // the checks and the second run work with normal writes.
        full.path_contains = ".tmp_kivo_backup_";
        ScopedFileFaults faults(full);

        Result<BackupSummary> failed = backup(repo);

        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error(),
                  "Failed to copy file to temp folder: " + os_error_text(k_disk_full));
    }
    // No half-written copy may remain: the staging folder is gone, the latest session is the
    // earlier one, and its a.txt is untouched. The next run starts from there and copies both
    // files in full.
    EXPECT_TRUE(staging_folders(m_target).empty());
    EXPECT_EQ(latest(repo)->id, session);
    EXPECT_EQ(read_text(archive_of(repo) / "a.txt"), "alpha");

    backup_ok(repo);
    EXPECT_EQ(read_text(archive_of(repo) / "big.bin"), std::string(300000, 'b'));
}

// The staged copies reach the disk before the journal names them and before
// anything is placed: a flush that fails stops the run there, and the previous
// session restores exactly.
TEST_F(BackupSafetyTest, AFailingFlushOfTheStagedCopiesStopsTheRunBeforeAnythingIsPlaced) {
    write_text(m_source / "a.txt", "alpha");
    write_text(m_source / "b.txt", "bravo");
    Repository repo = add_repository("proj", false, false);
    backup_ok(repo);
    const int64_t session = latest(repo)->id;
    write_text(m_source / "a.txt", "alpha, changed");
    write_text(m_source / "c.txt", "charlie");
    // The archive as the first session left it. The later comparison covers every file below it,
    // so a journal, a set-aside copy or a placed c.txt would each show up as a difference.
    const std::map<std::string, std::string> archived = contents_of(archive_of(repo));
    {
        FileFaultPlan failing;
        // Writing the staged copies still works; just flushing them fails. The message below shows
        // that this counts as part of moving the files into place, not of copying them to the
        // staging folder.
        failing.sync_error = k_io_error;
        failing.path_contains = ".tmp_kivo_backup_";
        ScopedFileFaults faults(failing);

        Result<BackupSummary> failed = backup(repo);

        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error(),
                  "Failed to move files to final destination: " + os_error_text(k_io_error));
    }
    EXPECT_EQ(contents_of(archive_of(repo)), archived);
    EXPECT_TRUE(staging_folders(m_target).empty());
    EXPECT_EQ(latest(repo)->id, session);
    // A restore is a stronger check than comparing names and bytes: it also needs the catalog's
    // records of the first session to be intact. The file c.txt must not appear, as it was added
    // after that session.
    Result<RestoreOutcome> outcome = restore_archive(repo, session, path_to_text(m_dir / "out"),
                                                     archive_folder(), catalog(), {});
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_TRUE(outcome->ok());
    EXPECT_EQ(contents_of(m_dir / "out"),
              (std::map<std::string, std::string>{{"a.txt", "alpha"}, {"b.txt", "bravo"}}));
}

// Every flush a run relies on fails the run before its session is committed:
// a staged copy's own, the staging folders', the journal's folder's and, once
// the copies are placed, the placed folders'. The previous session restores
// exactly, nothing is left staged, and the next run puts everything right.
TEST_F(BackupSafetyTest, EachFailingFlushStopsTheRunBeforeTheCommit) {
    struct Case {
        const char* what;
        bool folders_only;
        std::string path_contains;
    };
    const fs::path archived = m_target / "proj";
    const std::vector<Case> cases = {
        {"one staged copy", false, path_to_text(fs::path("sub") / "c.txt")},
        {"the staging folders", true, ".tmp_kivo_backup_"},
        {"the journal's folder", true, path_to_text(archived / ".kivo-versions")},
        {"a placed folder", true, path_to_text(archived / "sub")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        write_text(m_source / "a.txt", "alpha");
        write_text(m_source / "sub/b.txt", "bravo");
        Repository repo = add_repository("proj", false, true);
        backup_ok(repo);
        const int64_t session = latest(repo)->id;
        write_text(m_source / "a.txt", "alpha, changed");
        write_text(m_source / "sub/b.txt", "bravo, changed");
        write_text(m_source / "sub/c.txt", "charlie");
        {
            FileFaultPlan failing;
            (c.folders_only ? failing.folder_sync_error : failing.sync_error) = k_io_error;
            failing.path_contains = c.path_contains;
            ScopedFileFaults faults(failing);

            Result<BackupSummary> failed = backup(repo);

            ASSERT_FALSE(failed.ok());
            EXPECT_EQ(failed.error(),
                      "Failed to move files to final destination: " + os_error_text(k_io_error));
        }
        EXPECT_TRUE(staging_folders(m_target).empty());
        EXPECT_EQ(latest(repo)->id, session);
        fs::remove_all(m_dir / "out");
        Result<RestoreOutcome> outcome = restore_archive(repo, session, path_to_text(m_dir / "out"),
                                                         archive_folder(), catalog(), {});
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        EXPECT_TRUE(outcome->ok());
        EXPECT_EQ(contents_of(m_dir / "out"),
                  (std::map<std::string, std::string>{{"a.txt", "alpha"}, {"sub/b.txt", "bravo"}}));

        backup_ok(repo);
        EXPECT_EQ(contents_of(archive_of(repo)),
                  (std::map<std::string, std::string>{{"a.txt", "alpha, changed"},
                                                      {"sub/b.txt", "bravo, changed"},
                                                      {"sub/c.txt", "charlie"}}));
    }
}

TEST_F(BackupSafetyTest, ARestoreThroughShortAndInterruptedReadsIsWholeAndAFullDiskIsNamed) {
    write_text(m_source / "sub/big.bin", std::string(700000, 'q'));
    write_text(m_source / "small.txt", "small");
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    const int64_t session = latest(repo)->id;
    {
        FileFaultPlan choppy;
        // At most 1000 bytes come back from one read, so the 700000 bytes of big.bin take at least
        // 700 reads. Code that took a short read for the end of the file would restore a truncated
        // one.
        choppy.max_read_chunk = 1000;
#ifndef _WIN32
        choppy.read_eintr_count = 3;  // interrupted reads are POSIX's own
#endif
        ScopedFileFaults faults(choppy);
        Result<RestoreOutcome> outcome = restore_archive(repo, session, path_to_text(m_dir / "out"),
                                                         archive_folder(), catalog(), {});
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        EXPECT_TRUE(outcome->ok()) << outcome->problems.front();
    }
    EXPECT_EQ(read_text(m_dir / "out/sub/big.bin"), std::string(700000, 'q'));

    // The destination's folder fills up: the file is named, what was there
    // stays whole, and files elsewhere are restored.
    write_text(m_dir / "full/sub/big.bin", "the user's own file");
    {
        FileFaultPlan full;
        // The limit of 1000 bytes stops big.bin early. The pattern names the sub folder of this
        // destination, so small.txt, which goes one level higher, is written without faults.
        full.write_fail_after = 1000;
        full.write_error = k_disk_full;
        full.path_contains = path_to_text(m_dir / "full" / "sub");
        ScopedFileFaults faults(full);
        Result<RestoreOutcome> outcome = restore_archive(
            repo, session, path_to_text(m_dir / "full"), archive_folder(), catalog(), {});
        // Two levels of success: the call succeeds because the restore ran to its end, while a
        // file that could not be restored is listed in the outcome's problems.
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        EXPECT_EQ(outcome->problems,
                  std::vector<std::string>{
                      "Failed to restore '" + path_to_text(fs::path("sub") / "big.bin") +
                      "': Failed to restore file: " + os_error_text(k_disk_full)});
    }
    EXPECT_EQ(read_text(m_dir / "full/sub/big.bin"), "the user's own file");
    EXPECT_EQ(read_text(m_dir / "full/small.txt"), "small");
    // The tree must hold just these entries; an unfinished file left beside big.bin would appear
    // here as an extra name.
    EXPECT_EQ(tree_of(m_dir / "full"),
              (std::vector<std::string>{"small.txt", "sub", "sub/big.bin"}));
}

// The dry run applies the run's own reuse rule: a file whose permission bits
// alone changed is copied again by the run, so the dry run calls it changed.
TEST_F(BackupSafetyTest, TheDryRunAndTheRunAgreeOnWhatIsCopied) {
    KIVO_SKIP_ON_WINDOWS("Windows has no POSIX permission bits");
    write_text(m_source / "script.sh", "echo hi");
    write_text(m_source / "same.txt", "same");
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    fs::permissions(m_source / "script.sh", fs::perms(0755), fs::perm_options::replace);

    Result<BackupPlan> plan =
        plan_backup(repo, archive_folder(), {}, catalog(), [](const std::string&) {});
    ASSERT_TRUE(plan.ok()) << plan.error();
    std::map<std::string, PlannedState> states;
    for (const PlannedFile& file : plan->files) {
        states[file.relative_path] = file.state;
    }
    EXPECT_EQ(states, (std::map<std::string, PlannedState>{{"same.txt", PlannedState::unchanged},
                                                           {"script.sh", PlannedState::changed}}));

    Result<BackupSummary> summary =
        run_backup(repo, writable(), {}, catalog(), std::nullopt, [](const std::string&) {});
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_EQ(summary->changed_files, 1u);
    EXPECT_EQ(summary->unchanged_files, 1u);
}

TEST_F(BackupSafetyTest, TheSummaryAndTheProgressCountEachKindOfChange) {
    for (const char* name : {"same", "changes", "goes"}) {
        write_text(m_source / name, name);
        set_mtime(m_source / name, 1600000000);
    }
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    write_text(m_source / "changes", "changed content");
    fs::remove(m_source / "goes");
    write_text(m_source / "new", "new!");
    std::vector<WorkProgress> seen;
    BackupHooks hooks;
    hooks.progress = [&](const WorkProgress& now) { seen.push_back(now); };

    Result<BackupSummary> result = run_backup(
        repo, writable(), {}, catalog(), std::nullopt, [](const std::string&) {}, hooks);

    ASSERT_TRUE(result.ok()) << result.error();
    const BackupSummary& summary = *result;
    EXPECT_EQ(summary.new_files, 1u);
    EXPECT_EQ(summary.changed_files, 1u);
    EXPECT_EQ(summary.unchanged_files, 1u);
    EXPECT_EQ(summary.removed_files, 1u);
    EXPECT_EQ(summary.bytes_copied, 19u);
    EXPECT_EQ(summary.total_bytes, 23u);
    ASSERT_EQ(seen.size(), 3u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].files_done, i + 1);
        EXPECT_EQ(seen[i].files_total, 3u);
        EXPECT_EQ(seen[i].bytes_total, 23u);
    }
    EXPECT_EQ(seen.back().bytes_done, 23u);
}

// A journal that cannot be read leaves every copy in doubt: each file is
// copied anew, yet a one-way run still knows which files are the previous
// session's and deletes no copy of theirs.
TEST_F(BackupSafetyTest, AnUnreadableJournalCopiesEverythingAnewAndKeepsEveryCopy) {
    write_text(m_source / "kept", "kept");
    fs::create_directories(m_source / "sub");
    write_text(m_source / "sub" / "also", "also");
    write_text(m_source / "goes", "goes");
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    fs::remove(m_source / "goes");
    fs::create_directories(archive_of(repo) / ".kivo-versions");
    write_text(archive_of(repo) / ".kivo-versions" / "placing", std::string("goes") + '\0');
    FileFaultPlan plan;
    plan.read_error = EIO;
    plan.path_contains = "placing";
    ScopedFileFaults faults(plan);
    BackupHooks hooks;

    Result<BackupSummary> result = run_backup(
        repo, writable(), {}, catalog(), std::nullopt, [](const std::string&) {}, hooks);

    ASSERT_TRUE(result.ok()) << result.error();
    const BackupSummary& summary = *result;
    EXPECT_EQ(summary.new_files, 0u);
    EXPECT_EQ(summary.changed_files, 2u);
    EXPECT_EQ(summary.unchanged_files, 0u);
    EXPECT_EQ(summary.removed_files, 1u);
    EXPECT_EQ(read_text(archive_of(repo) / "kept"), "kept");
    EXPECT_EQ(read_text(archive_of(repo) / "sub" / "also"), "also");
    EXPECT_FALSE(fs::exists(archive_of(repo) / "goes"));
    EXPECT_EQ(latest_records(repo).size(), 2u);
}

// Two signs that an archived copy may no longer hold its record's bytes,
// though source, record and copy agree on size, time, digest and permission
// bits: a stopped run's journal names its path, or a copy with the record's
// bytes was set aside (a later copy took its place). Either alone makes the
// run copy the file again, and the dry run say so.
struct DoubtCase {
    // Becomes the last part of the test's name, so it may hold letters and digits but no spaces.
    const char* name;
    // The two signs are separate flags so that each case sets just one of them and shows that it
    // is enough alone.
    bool journal;
    bool set_aside;
};

class CopyInDoubtTest : public BackupFixture, public ::testing::WithParamInterface<DoubtCase> {};

TEST_P(CopyInDoubtTest, IsCopiedAgainAndTheDryRunSaysSo) {
    write_text(m_source / "cfg", "config");
    write_text(m_source / "same", "same");
    Repository repo = add_repository("proj", false, true);
    backup_ok(repo);
    const ArchiveLayout layout = archive_folder().layout("proj", false).value();
    fs::create_directories(layout.versions_folder());
    if (GetParam().journal) {
        // The journal names cfg alone. The file same has no sign against it and serves as the
        // control.
        ASSERT_TRUE(write_placing_journal(layout, PathSet{"cfg"}).ok());
    }
    if (GetParam().set_aside) {
        // The source has not changed since the backup, so its digest is the one in the record. The
        // file created from this path therefore counts as a set-aside copy with exactly the
        // recorded bytes.
        std::optional<fs::path> version = layout.version_path("cfg", file_sha256(m_source / "cfg"));
        ASSERT_TRUE(version);
        write_text(*version, "config");
    }

    // The plan is taken before the run, which clears the signs and would leave nothing to report.
    EXPECT_EQ(planned_states(repo),
              (std::map<std::string, PlannedState>{{"cfg", PlannedState::changed},
                                                   {"same", PlannedState::unchanged}}));
    BackupSummary summary = backup_summarized(repo);

    // The copy really held the right bytes all along, yet cfg is copied again: the doubt decides,
    // not a comparison of contents.
    EXPECT_EQ(summary.changed_files, 1u);
    EXPECT_EQ(summary.unchanged_files, 1u);
    EXPECT_EQ(read_text(archive_of(repo) / "cfg"), "config");
    // A completed run leaves no journal, so the next one does not distrust the same path again. In
    // the case without a journal this holds from the start.
    EXPECT_FALSE(fs::exists(layout.journal_path()));
}

INSTANTIATE_TEST_SUITE_P(Signs, CopyInDoubtTest,
                         ::testing::Values(DoubtCase{"Journal", true, false},
                                           DoubtCase{"SetAside", false, true}),
                         [](const ::testing::TestParamInfo<DoubtCase>& info) {
                             return info.param.name;
                         });

// A source folder exchanged for a link to a private folder outside the
// repository while the run works: before any file is opened, or once a file of
// that folder was read. Nothing from outside is archived, and every record
// describes the bytes of the repository's own file that its copy holds.
TEST_F(BackupSafetyTest, AFolderExchangedForALinkIsNeverReadThrough) {
    KIVO_SKIP_ON_WINDOWS("symbolic links cannot be made here");
    const std::map<std::string, std::string> genuine = {{"top.txt", "top"},
                                                        {"sub/a.txt", "alpha"},
                                                        {"sub/b.txt", "beta"},
                                                        {"sub/deeper/c.txt", "gamma"}};
    struct Case {
        const char* name;
        bool after_first_read;
    };
    for (const Case& c : {Case{"before any file is opened", false},
                          Case{"after a file of the folder was read", true}}) {
        SCOPED_TRACE(c.name);
        reset();
        for (const auto& [name, bytes] : genuine) {
            write_text(m_source / name, bytes);
            write_text(m_dir / "private" / name, "secret " + bytes);
        }
        Repository repo = add_repository("proj", false, true);
        auto exchange = [&] {
            exchange_for_link(m_source / "sub", m_dir / "private", m_dir / "moved");
        };
        std::once_flag exchanged;
        BackupHooks hooks;
        if (c.after_first_read) {
            hooks.after_read_pass = [&](std::string_view relative, int) {
                if (path_from_text(relative).begin()->string() == "sub") {
                    std::call_once(exchanged, exchange);
                }
            };
        } else {
            hooks.after_discovery = exchange;
        }

        Result<BackupSummary> result = run_backup(
            repo, writable(), {}, catalog(), std::nullopt,
            [this](const std::string& line) { m_warnings.push_back(line); }, hooks);
        if (fs::is_symlink(m_source / "sub")) {
            fs::remove(m_source / "sub");
            fs::rename(m_dir / "moved", m_source / "sub");
        }

        ASSERT_TRUE(result.ok()) << result.error();
        const BackupSummary& summary = *result;
        std::set<std::string> recorded;
        for (const FileRecord& record : latest_records(repo)) {
            const std::string name = path_from_text(record.relative_path).generic_string();
            recorded.insert(name);
            ASSERT_TRUE(genuine.contains(name)) << name;
            EXPECT_EQ(read_text(archive_of(repo) / name), genuine.at(name)) << name;
            EXPECT_EQ(record.sha256_hash, to_hex(sha256(genuine.at(name)))) << name;
        }
        for (const auto& [name, bytes] : contents_of(archive_of(repo))) {
            EXPECT_EQ(bytes.find("secret"), std::string::npos) << name;
        }
        // Every file not recorded is left out with the warning of a file that
        // is no longer a regular one.
        std::set<std::string> warned;
        for (const auto& [name, bytes] : genuine) {
            if (!recorded.contains(name)) {
                warned.insert("Warning: Skipping '" + path_to_text(m_source / name) +
                              "': it is no longer a regular file");
            }
        }
        EXPECT_EQ(std::set<std::string>(m_warnings.begin(), m_warnings.end()), warned);
        EXPECT_EQ(m_warnings.size(), warned.size());
        EXPECT_TRUE(recorded.contains("top.txt"));
        if (!c.after_first_read) {
            EXPECT_EQ(recorded, std::set<std::string>{"top.txt"});
        }
        EXPECT_EQ(summary.unreadable_entries, 0u);
    }
}

// A file rewritten while it is read for its copy is read again; one that
// changes during every read is kept as last read, with a warning, and
// counted. Either way the record describes the bytes its copy holds. A
// rewrite shows in the size or the modification time alone: within the same
// second only the nanoseconds tell, and a time put back leaves the size.
TEST_F(BackupSafetyTest, AFileChangedWhileItIsReadIsReadAgainAndRecordedAsStored) {
    enum class Rewrite { next_second, same_second_same_size, other_size_same_time };
    // Version k of the file: larger each time, or one size for all.
    auto version = [](int k, Rewrite rewrite) {
        const size_t size =
            rewrite == Rewrite::same_second_same_size ? 1000 : 1000 * static_cast<size_t>(k + 1);
        return std::string(size, static_cast<char>('a' + k));
    };
    const int64_t first_mtime = 1700000000;
    // The time version k is given: a second later, a few nanoseconds later, or the first's.
    auto time_of = [&](int k, Rewrite rewrite) -> fs::file_time_type {
        const fs::file_time_type first = std::chrono::file_clock::from_sys(
            std::chrono::sys_seconds(std::chrono::seconds(first_mtime)));
        switch (rewrite) {
            case Rewrite::next_second:
                return first + std::chrono::seconds(k);
            case Rewrite::same_second_same_size:
                return first + std::chrono::nanoseconds(1000 * k + 7);
            case Rewrite::other_size_same_time:
                break;
        }
        return first;
    };
    struct Case {
        const char* name;
        std::set<int> changed_after;  // the read passes after which the file changes
        bool encrypted;
        int kept_version;
        int passes;
        Rewrite rewrite = Rewrite::next_second;
    };
    for (const Case& c :
         {Case{"held still", {}, false, 0, 1}, Case{"rewritten once", {1}, false, 1, 2},
          Case{"rewritten once, encrypted", {1}, true, 1, 2},
          Case{"rewritten once within the same second, same size",
               {1},
               false,
               1,
               2,
               Rewrite::same_second_same_size},
          Case{"rewritten once within the same second, same size, encrypted",
               {1},
               true,
               1,
               2,
               Rewrite::same_second_same_size},
          Case{"rewritten once at another size, its time put back",
               {1},
               false,
               1,
               2,
               Rewrite::other_size_same_time},
          Case{"changing during every read", {1, 2, 3}, false, 2, 3},
          Case{"changing during every read, encrypted", {1, 2, 3}, true, 2, 3}}) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        // MinGW's last_write_time sets whole seconds only: the test cannot
        // make a rewrite within one second there.
        if (c.rewrite == Rewrite::same_second_same_size) {
            continue;
        }
#endif
        reset();
        write_text(m_source / "busy.bin", version(0, c.rewrite));
        fs::last_write_time(m_source / "busy.bin", time_of(0, Rewrite::next_second));
        write_text(m_source / "calm.txt", "calm");
        Repository repo = add_repository("proj", c.encrypted, true);
        const std::optional<std::string> password =
            c.encrypted ? std::optional<std::string>("pw") : std::nullopt;
        std::mutex mutex;
        std::map<std::string, int> passes;
        BackupHooks hooks;
        hooks.after_read_pass = [&](std::string_view relative, int pass) {
            std::lock_guard<std::mutex> lock(mutex);
            passes[std::string(relative)] = pass;
            if (relative == "busy.bin" && c.changed_after.contains(pass)) {
                write_text(m_source / "busy.bin", version(pass, c.rewrite));
                fs::last_write_time(m_source / "busy.bin", time_of(pass, c.rewrite));
            }
        };

        Result<BackupSummary> result = run_backup(
            repo, writable(), {}, catalog(), password,
            [this](const std::string& line) { m_warnings.push_back(line); }, hooks);

        ASSERT_TRUE(result.ok()) << result.error();
        const BackupSummary& summary = *result;
        EXPECT_EQ(passes, (std::map<std::string, int>{{"busy.bin", c.passes}, {"calm.txt", 1}}));
        const bool torn = c.changed_after.size() == 3;
        EXPECT_EQ(summary.changed_while_read, torn ? 1u : 0u);
        EXPECT_EQ(m_warnings, torn ? std::vector<std::string>{"Warning: '" +
                                                              path_to_text(m_source / "busy.bin") +
                                                              "' changed while it was read; its "
                                                              "copy may mix old and new content"}
                                   : std::vector<std::string>{});
        const std::string kept = version(c.kept_version, c.rewrite);
        std::vector<FileRecord> records = latest_records(repo);
        ASSERT_EQ(records.size(), 2u);
        const FileRecord& busy = records[0].relative_path == "busy.bin" ? records[0] : records[1];
        EXPECT_EQ(busy.sha256_hash, to_hex(sha256(kept)));
        EXPECT_EQ(busy.file_size, static_cast<int64_t>(kept.size()));
        EXPECT_EQ(busy.mtime,
                  first_mtime + (c.rewrite == Rewrite::next_second ? c.kept_version : 0));
        // The restore checks every copy against its record.
        Result<RestoreOutcome> restored =
            restore_archive(repo, latest(repo)->id, path_to_text(m_dir / "out"), archive_folder(),
                            catalog(), password);
        ASSERT_TRUE(restored.ok()) << restored.error();
        ASSERT_TRUE(restored->ok()) << restored->problems.front();
        EXPECT_EQ(read_text(m_dir / "out" / "busy.bin"), kept);
    }
}

// A file the OS refuses to read fails only itself, in the run and in its dry
// run alike: a new file, one whose record may stand (it is hashed first, and
// its archived copy is kept), and one sealed for an encrypted repository.
TEST_F(BackupSafetyTest, AnUnreadableFileIsLeftOutNamedAndCountedAndTheRestIsRecorded) {
    struct Case {
        const char* name;
        bool encrypted;
        bool archived_before;
    };
    for (const Case& c :
         {Case{"a new file", false, false}, Case{"a file whose record may stand", false, true},
          Case{"a new file of an encrypted repository", true, false}}) {
        SCOPED_TRACE(c.name);
        reset();
        write_text(m_source / "a.txt", "alpha");
        write_text(m_source / "sub" / "locked.db", "held by another program");
        Repository repo = add_repository("proj", c.encrypted, true);
        const std::optional<std::string> password =
            c.encrypted ? std::optional<std::string>("pw") : std::nullopt;
        // This first run happens before the faults are installed, so locked.db gets a record and
        // an archived copy. The faulty run then has something to keep.
        if (c.archived_before) {
            backup_ok(repo, password);
        }
        // One text for both: the dry run and the real run must report the file in the same words.
        const std::string warning = "Warning: Skipping '" +
                                    path_to_text(m_source / "sub" / "locked.db") +
                                    "': it could not be read: " + os_error_text(EIO);
        FileFaultPlan refuse;
        // The fault concerns reading, not listing. The file is still discovered with its size and
        // time, and fails when its bytes are needed.
        refuse.read_error = EIO;
        refuse.path_contains = "locked.db";
        ScopedFileFaults faults(refuse);

        std::vector<std::string> planned_warnings;
        // The dry run works under the same fault, so it has to read the file as well to learn that
        // it must be left out. Its warnings go to a separate list to keep them apart from the
        // run's.
        Result<BackupPlan> plan =
            plan_backup(repo, archive_folder(), {}, catalog(),
                        [&](const std::string& line) { planned_warnings.push_back(line); });
        ASSERT_TRUE(plan.ok()) << plan.error();
        EXPECT_EQ(planned_warnings, std::vector<std::string>{warning});
        // The file is counted and does not appear among the planned files, which hold just a.txt.
        EXPECT_EQ(plan->unreadable, 1u);
        ASSERT_EQ(plan->files.size(), 1u);
        EXPECT_EQ(plan->files[0].relative_path, "a.txt");

        BackupHooks hooks;
        Result<BackupSummary> result = run_backup(
            repo, writable(), {}, catalog(), password,
            [this](const std::string& line) { m_warnings.push_back(line); }, hooks);

        ASSERT_TRUE(result.ok()) << result.error();
        const BackupSummary& summary = *result;
        // One session in every case: the first two kinds of setup differ, but where an earlier
        // session existed, the one-way run replaced it.
        EXPECT_EQ(count("SELECT count(*) FROM archives"), 1);
        EXPECT_EQ(summary.unreadable_entries, 1u);
        EXPECT_TRUE(staging_folders(m_target).empty());
        std::vector<FileRecord> records = latest_records(repo);
        if (!c.archived_before) {
            EXPECT_EQ(result->recorded_files, 1u);
            // The 5 bytes of \"alpha\"; the unreadable file adds nothing.
            EXPECT_EQ(result->recorded_bytes, 5);
            EXPECT_EQ(m_warnings, std::vector<std::string>{warning});
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].relative_path, "a.txt");
            continue;
        }
        // The one-way archive keeps what it had of the file: recorded again, never deleted.
        EXPECT_TRUE(plan->removals.empty());
        // Both files are recorded: a.txt with 5 bytes and locked.db with the 23 bytes of its
        // earlier copy, 28 together. The figures describe the session, not what this run could
        // read.
        EXPECT_EQ(result->recorded_files, 2u);
        EXPECT_EQ(result->recorded_bytes, 28);
        // The first warning says that the file could not be read, the second that its earlier copy
        // stands in. The second is missing in the other cases, as they have no earlier copy.
        EXPECT_EQ(m_warnings,
                  (std::vector<std::string>{warning,
                                            "Warning: 1 file(s) that could not be read keep their "
                                            "copies from the previous session"}));
        // The file counts under both headings: unreadable in this run and kept from the session
        // before.
        EXPECT_EQ(summary.kept_unread, 1u);
        ASSERT_EQ(records.size(), 2u);
        // The record carries the platform's own separator, so the expected path is built from its
        // parts instead of being written with a slash.
        EXPECT_EQ(records[1].relative_path, path_to_text(fs::path("sub") / "locked.db"));
        EXPECT_EQ(read_text(archive_of(repo) / "sub" / "locked.db"), "held by another program");
    }
}

}  // namespace
}  // namespace kivo::test
