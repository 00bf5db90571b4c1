// Through the real binary: a restore gives back exactly what its session
// recorded, after a failed commit, across snapshot sessions and with a wrong
// password tried on the way, or it names each file that differs and exits 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/catalog_ops.h"
#include "db/sqlite.h"
#include "support/catalog_lock_holder.h"
#include "support/kivo_home.h"
#include "support/run_program.h"
#include "support/skip_on_windows.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Takes seconds since the Unix epoch and converts them to the file clock that last_write_time
// expects. Whole seconds only, so a test can give a file the very same time twice.
void set_mtime(const fs::path& path, int64_t seconds) {
    fs::last_write_time(path, std::chrono::file_clock::from_sys(
                                  std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

// Flips the last byte of a file (an encrypted copy's tag), keeping its size.
void damage(const fs::path& path) {
    std::string bytes = test::read_text(path);
    // XOR with a nonzero value changes the byte whatever it was, so the copy is sure to differ.
    // The file must not be empty, since back() needs a last byte.
    bytes.back() = static_cast<char>(bytes.back() ^ 0x5a);
    test::write_text(path, bytes);
}

// The files directly in `folder`, smallest first.
std::vector<fs::path> files_by_size(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    // The order is by size alone, so files of equal size come in no fixed order; a caller that
    // picks by index needs files of different sizes. The sizes are read from disk during the sort,
    // so nothing may write to the folder meanwhile.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return fs::file_size(a) < fs::file_size(b);
    });
    return files;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each test calls configure() first, fills the source tree with put(), and then drives the binary
// through kivo() or run_ok(). All of them share the one source folder and the one archive below
// the fixture's temporary folder, so a test that goes through several setups has to remove both
// between them.
class ExactRestoreE2e : public test::KivoHomeTest {
  protected:
    fs::path source() const { return m_temp / "src"; }

    // One repository `proj` (a plain folder) in kivo.toml, reconciled at start-up.
    void configure(bool encrypt, bool one_way_sync) {
        fs::create_directories(source());
        test::write_text(home() / ".kivo" / "kivo.toml",
                         test::config_head(archive()) +
                             test::repository_table("proj", source(), encrypt, one_way_sync));
    }

    void put(const std::string& relative, const std::string& content, int64_t mtime) {
        test::write_text(source() / relative, content);
        // Set after the write, because writing the file gives it the current time.
        set_mtime(source() / relative, mtime);
    }

    // kivo with a session bus that does not exist, so no stored password is found.
    test::ProgramResult kivo(const std::vector<std::string>& args,
                             const std::optional<std::string>& environment_password = {}) const {
        test::ProgramOptions options;
        // The entry is made in each call, with an empty optional when the test gives no password.
        options.env["KIVO_PASSWORD"] = environment_password;
        // The base class must be named: this overload hides the base's kivo, and an unqualified
        // call would look only at this one, which takes no ProgramOptions.
        return KivoHomeTest::kivo(args, options);
    }

    // A failed ASSERT_EQ returns from this helper only, not from the test that called it; the test
    // is marked as failed but goes on with its next line.
    void run_ok(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"run"};
        args.insert(args.end(), extra.begin(), extra.end());
        test::ProgramResult result = kivo(args);
        ASSERT_EQ(result.exit_code, 0) << result.err;
    }

    // The session ids of the catalog, oldest first.
    std::vector<int64_t> sessions() {
        // Opens the catalog directly rather than through the binary. The query has no filter, so
        // the ids of every repository in the archive are returned together. A catalog that cannot
        // be opened fails the test and gives an empty list.
        std::vector<int64_t> ids;
        Result<Catalog> catalog = open_catalog(archive().string(), [](const std::string&) {});
        EXPECT_TRUE(catalog.ok()) << catalog.error();
        if (!catalog) {
            return ids;
        }
        Result<SqliteStatement> statement =
            SqliteStatement::prepare(catalog->connection(), "SELECT id FROM archives ORDER BY id");
        EXPECT_TRUE(statement.ok());
        // The condition asks whether the statement was prepared, not whether rows are left; the
        // loop ends at the break, on a failed step or after the last row.
        while (statement) {
            Result<bool> row = statement->step();
            if (!row || !*row) {
                break;
            }
            ids.push_back(*statement->column_int64(0));
        }
        return ids;
    }
};

// The failed run may already have put the new bytes in the archive while the catalog still
// describes the old ones. Once the source has its old content, size and time back, it matches that
// old record again, and a run that trusted the match alone would keep a copy holding "version
// TWO". The restore at the end shows which bytes the archive really holds.
TEST_F(ExactRestoreE2e, AFailedCommitUnderAnotherProcessesLockIsNeverReusedLater) {
    configure(false, false);
    put("cfg", "version ONE", 1600000000);
    run_ok();
    // Both texts are 11 bytes long, so the size cannot show the change; the time, 500 seconds
    // later, does.
    put("cfg", "version TWO", 1600000500);

    // Another process holds the catalog's write lock until told to stop.
    test::ProgramResult failed;
    {
        // The lock lasts as long as this block. It has to be gone before the next run_ok(), which
        // must be able to commit; `failed` is declared outside so that its result outlives the
        // lock.
        test::CatalogLockHolder lock(archive() / "kivo.db", m_temp / "lock");
        failed = kivo({"run"});
    }

    EXPECT_EQ(failed.exit_code, 3) << failed.err;
    EXPECT_NE(failed.err.find("Error archiving 'proj': Database transactional logging failed: "),
              std::string::npos)
        << failed.err;
    // The old content again, with the old size and time.
    put("cfg", "version ONE", 1600000000);
    run_ok();
    test::ProgramResult restored =
        kivo({"restore", "--repo", "proj", "--dest", (m_temp / "out").string()});
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(test::read_text(m_temp / "out/cfg"), "version ONE");
}

TEST_F(ExactRestoreE2e, EachSnapshotSessionRestoresItsOwnBytesPlainAndEncrypted) {
    for (bool encrypt : {false, true}) {
        SCOPED_TRACE(encrypt ? "encrypted" : "plain");
        // The encrypted pass must start without the plain pass's sessions, or the count of three
        // below would be six.
        fs::remove_all(m_temp / "src");
        fs::remove_all(archive());
        configure(encrypt, false);
        std::vector<std::string> password;
        if (encrypt) {
            password = {"--password", "pw"};
        }
        std::vector<Files> versions;
        for (int round = 1; round <= 3; ++round) {
            Files files = {{"cfg", "cfg v" + std::to_string(round)},
                           {"keep/same.txt", "unchanged"}};
            for (const auto& [name, content] : files) {
                // Only cfg gets a new time in each round, 1600000001 to 1600000003. Its text stays
                // 6 bytes long ("cfg v1", "cfg v2", "cfg v3"), so the time is what tells the
                // rounds apart, while keep/same.txt is identical in all three.
                put(name, content, 1600000000 + (name == "cfg" ? round : 0));
            }
            run_ok(password);
            versions.push_back(files);
        }
        std::vector<int64_t> ids = sessions();
        ASSERT_EQ(ids.size(), 3u);
        // sessions() gives the oldest first, so ids[i] is the session that recorded versions[i].
        for (size_t i = 0; i < ids.size(); ++i) {
            // The flag turns into 0 or 1, so the folders run from out-00 to out-12 and no restore
            // writes into another's output.
            const fs::path out = m_temp / ("out-" + std::to_string(encrypt) + std::to_string(i));
            std::vector<std::string> args = {
                "restore", "--repo",    "proj", "--archive-id", std::to_string(ids[i]),
                "--dest",  out.string()};
            args.insert(args.end(), password.begin(), password.end());
            test::ProgramResult restored = kivo(args);
            ASSERT_EQ(restored.exit_code, 0) << restored.err;
            for (const auto& [name, content] : versions[i]) {
                EXPECT_EQ(test::read_text(out / name), content) << "session " << i << " " << name;
            }
        }
    }
}

TEST_F(ExactRestoreE2e, ADamagedCopyIsNamedTheOthersRestoredAndTheStatusIsOne) {
    configure(false, true);
    put("a.txt", "alpha", 1600000000);
    put("b.txt", "bravo", 1600000000);
    run_ok();
    // "BRAVO" is as long as "bravo", so a check of the size would miss it; the content's hash has
    // to show the difference.
    test::write_text(archive() / "proj/b.txt", "BRAVO");
    const fs::path out = m_temp / "out";

    test::ProgramResult restored = kivo({"restore", "--repo", "proj", "--dest", out.string()});

    EXPECT_EQ(restored.exit_code, 1);
    EXPECT_EQ(restored.out, "");
    EXPECT_NE(restored.err.find(
                  "Failed to restore 'b.txt': its copy differs from its backup record: SHA-256 "),
              std::string::npos)
        << restored.err;
    EXPECT_NE(restored.err.find("Restore failed: 1 of 2 files were not restored exactly (listed "
                                "above); the others were restored to '" +
                                out.string() + "'.\n"),
              std::string::npos)
        << restored.err;
    EXPECT_EQ(test::read_text(out / "a.txt"), "alpha");
    // The differing copy must leave no file behind, not even one with the wrong bytes.
    EXPECT_FALSE(fs::exists(out / "b.txt"));
}

TEST_F(ExactRestoreE2e, EachSnapshotSessionRestoresItsOwnPermissionBits) {
    KIVO_SKIP_ON_WINDOWS("Windows has no POSIX permission bits");
    configure(false, false);
    put("run.sh", "#!/bin/sh\n", 1600000000);
    put("key", "secret", 1600000000);
    const std::vector<std::map<std::string, fs::perms>> rounds = {
        {{"run.sh", fs::perms(0755)}, {"key", fs::perms(0600)}},
        {{"run.sh", fs::perms(0600)}, {"key", fs::perms(0644)}},
    };
    // Between the rounds only the mode changes; content and modification time stay as they were.
    // The second run must still record the new bits, and the first session must keep its own:
    // run.sh goes from 0755 to 0600, key from 0600 to 0644, so bits are both taken away and added.
    for (const auto& bits : rounds) {
        for (const auto& [name, mode] : bits) {
            fs::permissions(source() / name, mode, fs::perm_options::replace);
        }
        run_ok();
    }
    const std::vector<int64_t> ids = sessions();
    ASSERT_EQ(ids.size(), rounds.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        const fs::path out = m_temp / ("out-" + std::to_string(i));
        test::ProgramResult restored = kivo({"restore", "--repo", "proj", "--archive-id",
                                             std::to_string(ids[i]), "--dest", out.string()});
        ASSERT_EQ(restored.exit_code, 0) << restored.err;
        for (const auto& [name, mode] : rounds[i]) {
            EXPECT_EQ(fs::status(out / name).permissions(), mode) << "session " << i << " " << name;
        }
    }
}

TEST_F(ExactRestoreE2e, DamagedSmallestCopiesOfAnEncryptedRepositoryTakeNothingElseWithThem) {
    configure(true, false);
    // The contents are 1, 2, 5 and 10 bytes long. Encrypted copies are not stored under the files'
    // own names, so the test finds them by size: the two smallest belong to a and b.
    const Files files = {{"a", "1"}, {"b", "22"}, {"c.txt", "three"}, {"d.txt", "the fourth"}};
    for (const auto& [name, content] : files) {
        put(name, content, 1600000000);
    }
    run_ok({"--password", "right"});
    const std::vector<fs::path> copies = files_by_size(archive() / "proj");
    ASSERT_EQ(copies.size(), 4u);
    damage(copies[0]);
    damage(copies[1]);

    // The right password is accepted: the others are restored, the two named.
    const fs::path out = m_temp / "out";
    test::ProgramResult restored =
        kivo({"restore", "--repo", "proj", "--dest", out.string(), "--password", "right"});
    EXPECT_EQ(restored.exit_code, 1) << restored.err;
    for (const char* name : {"a", "b"}) {
        EXPECT_TRUE(contains(restored.err, std::string("Failed to restore '") + name +
                                               "': damaged (authentication failed)"))
            << restored.err;
        EXPECT_FALSE(fs::exists(out / name)) << name;
    }
    EXPECT_TRUE(contains(restored.err, "Restore failed: 2 of 4 files were not restored exactly"))
        << restored.err;
    EXPECT_EQ(test::read_text(out / "c.txt"), "three");
    EXPECT_EQ(test::read_text(out / "d.txt"), "the fourth");

    test::ProgramResult verified = kivo({"verify", "--repo", "proj", "--password", "right"});
    EXPECT_EQ(verified.exit_code, 1) << verified.err;
    EXPECT_TRUE(contains(verified.err, "Copy of 'a' is damaged (authentication failed)"))
        << verified.err;
    EXPECT_TRUE(contains(verified.err, "Copy of 'b' is damaged (authentication failed)"))
        << verified.err;
    // The two damaged files have no extension, so ".txt" in the errors could only come from c.txt
    // or d.txt, which are intact.
    EXPECT_FALSE(contains(verified.err, ".txt")) << verified.err;
    EXPECT_TRUE(contains(verified.out, "2 intact, 2 with problems.")) << verified.out;

    // A wrong password is still refused before anything is written: the
    // check value tells it from the damage.
    test::ProgramResult wrong = kivo({"restore", "--repo", "proj", "--dest",
                                      (m_temp / "wrong").string(), "--password", "WRONG"});
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_EQ(wrong.err, "Restore failed: Wrong password for 'proj'\n");
    EXPECT_FALSE(fs::exists(m_temp / "wrong" / "c.txt"));

    // Nothing changed in the source, yet after a repair the next run encrypts
    // the two anew, and every session holds again.
    EXPECT_EQ(kivo({"verify", "--repo", "proj", "--repair", "--password", "right"}).exit_code, 1);
    run_ok({"--password", "right"});
    test::ProgramResult clean = kivo({"verify", "--repo", "proj", "--password", "right"});
    EXPECT_EQ(clean.exit_code, 0) << clean.err;
    EXPECT_EQ(clean.err, "");
    // This takes in the session recorded before the damage, so its records must also be served by
    // the copies made after the repair.
    for (const int64_t id : sessions()) {
        const fs::path again = m_temp / ("again-" + std::to_string(id));
        test::ProgramResult all =
            kivo({"restore", "--repo", "proj", "--archive-id", std::to_string(id), "--dest",
                  again.string(), "--password", "right"});
        EXPECT_EQ(all.exit_code, 0) << all.err;
        for (const auto& [name, content] : files) {
            EXPECT_EQ(test::read_text(again / name), content) << name;
        }
    }
}

TEST_F(ExactRestoreE2e, AMistypedPasswordIsRefusedAndWritesNothing) {
    configure(true, true);
    put("a.txt", "alpha", 1600000000);
    run_ok({"--password", "right"});
    put("b.txt", "needs a new copy", 1600000000);
    const size_t copies =
        std::distance(fs::directory_iterator(archive() / "proj"), fs::directory_iterator());

    test::ProgramResult wrong = kivo({"run", "--password", "WRONG"});

    EXPECT_EQ(wrong.exit_code, 3);
    EXPECT_NE(wrong.err.find("Error archiving 'proj': Wrong password for 'proj'\n"),
              std::string::npos)
        << wrong.err;
    // No copy was added for b.txt, and a.txt's was not removed. The cast keeps the comparison
    // between signed numbers, as std::distance returns one.
    EXPECT_EQ(std::distance(fs::directory_iterator(archive() / "proj"), fs::directory_iterator()),
              static_cast<long>(copies));
    EXPECT_EQ(sessions().size(), 1u);
}

// Nothing needs a new copy, so no file's encryption can refuse the password:
// the run itself must, or it records a session under a password the archive's
// copies do not open.
TEST_F(ExactRestoreE2e, AWrongPasswordWithNothingChangedRecordsNoSession) {
    configure(true, true);
    // A plain repository after it, in snapshot mode so its sessions add up.
    const fs::path plain = m_temp / "plain";
    test::write_text(plain / "p.txt", "plain");
    // The whole file is written again, so the text that configure() put there is read back and the
    // second table is added after it.
    test::write_text(home() / ".kivo" / "kivo.toml",
                     test::read_text(home() / ".kivo" / "kivo.toml") +
                         test::repository_table("plain", plain, false, false));
    put("a.txt", "alpha", 1600000000);
    put("b.txt", "bravo", 1600000000);
    run_ok({"--password", "right"});
    const std::vector<int64_t> before = sessions();
    // One session for each of the two repositories.
    ASSERT_EQ(before.size(), 2u);

    test::ProgramResult wrong = kivo({"run"}, "WRONG");

    EXPECT_EQ(wrong.exit_code, 3);
    EXPECT_TRUE(contains(wrong.err, "Error archiving 'proj': Wrong password for 'proj'"))
        << wrong.err;
    // The one Success is the plain repository's, which still ran.
    const size_t plain_part = wrong.out.find("Archiving repository: plain (");
    ASSERT_NE(plain_part, std::string::npos) << wrong.out;
    // The first "Success: " of the whole output is also the first one after the plain repository's
    // heading, so none was printed for proj, which is archived before it.
    EXPECT_EQ(wrong.out.find("Success: "), wrong.out.find("Success: ", plain_part)) << wrong.out;
    std::vector<int64_t> after = sessions();
    ASSERT_EQ(after.size(), 3u);
    // The two earlier ids are still there and in place, so proj's session was neither replaced nor
    // removed; the third id is the plain repository's new one.
    EXPECT_EQ(std::vector<int64_t>(after.begin(), after.begin() + 2), before);

    test::ProgramResult right = kivo({"run"}, "right");
    EXPECT_EQ(right.exit_code, 0) << right.err;
    // Three sessions of the plain repository and one of proj: in its sync mode proj's sessions do
    // not add up, or there would be five.
    EXPECT_EQ(sessions().size(), 4u);
}

}  // namespace
}  // namespace kivo
