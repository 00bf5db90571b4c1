// Naming a session through the real binary: what restore and verify say about
// an id that is not one of the repository's sessions (another repository's,
// one that never existed, one a one-way run dropped), that a failed restore
// takes away only the destination folders it made and left empty, and the
// headings of `kivo sessions`.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "db/catalog.h"
#include "db/catalog_ops.h"
#include "db/timestamp.h"
#include "main/json_writer.h"
#include "support/catalog_file.h"
#include "support/kivo_home.h"
#include "support/pty_session.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

class SessionChoice : public test::KivoHomeTest {
  protected:
    fs::path folder(const std::string& name) const { return m_temp / "src" / name; }

    // "work" one-way, "snap" snapshot, "vault" one-way and encrypted.
    void SetUp() override {
        std::string config = test::config_head(archive());
        for (const auto& [name, encrypt, one_way] :
             {std::tuple{"work", false, true}, std::tuple{"snap", false, false},
              std::tuple{"vault", true, true}}) {
            test::write_text(folder(name) / "notes.txt", std::string(name) + " notes\n");
            test::write_text(folder(name) / "sub" / "deep.txt", "deep\n");
            config += test::repository_table(name, folder(name), encrypt, one_way);
        }
        test::write_text(home() / ".kivo" / "kivo.toml", config);
        fs::create_directories(archive());
    }

    // kivo with a session bus that does not exist, so no stored password is found.
    test::ProgramResult kivo(const std::vector<std::string>& args) const {
        test::ProgramOptions options;
        options.env["KIVO_PASSWORD"] = std::nullopt;
        return KivoHomeTest::kivo(args, options);
    }

    void run_ok() {
        test::ProgramResult ran = kivo({"run", "--password", "right"});
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
    }

    // The ids the catalog keeps for a repository, newest first.
    std::vector<int64_t> session_ids(const std::string& name) {
        std::vector<int64_t> ids;
        for (const ArchiveSession& session : test::catalog_sessions(archive(), name)) {
            ids.push_back(session.id);
        }
        return ids;
    }
};

// On a terminal, where a password could be asked for, verify refuses an id
// that is not the encrypted repository's before it asks, in text and --json alike.
TEST_F(SessionChoice, OnATerminalVerifyRefusesAnIdBeforeAskingForThePassword) {
    ASSERT_NO_FATAL_FAILURE(run_ok());
    const std::string snap_id = std::to_string(session_ids("snap").front());
    struct Case {
        std::vector<std::string> extra;
        std::string id;
        std::string why;
    };
    const std::vector<Case> cases = {
        {{},
         "999",
         "Archive session 999 does not exist. 'kivo sessions --repo vault' lists the sessions "
         "kept."},
        {{"--json"},
         snap_id,
         "Archive session " + snap_id + " belongs to repository 'snap', not to 'vault'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::vector<std::string> argv = {test::kivo_binary(), "verify", "--repo", "vault",
                                         "--archive-id",      c.id};
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        test::PtyOptions options;
        options.env["HOME"] = home().string();
        options.env["KIVO_PASSWORD"] = std::nullopt;
        options.env["DBUS_SESSION_BUS_ADDRESS"] = test::unreachable_bus(m_temp.path());
        test::PtySession session(argv, options);
        EXPECT_EQ(session.wait_exit(), 1) << session.output();
        EXPECT_NE(session.output().find("Error verifying 'vault': " + c.why), std::string::npos)
            << session.output();
        EXPECT_EQ(session.output().find("password"), std::string::npos) << session.output();
    }
}

TEST_F(SessionChoice, RestoreAndVerifyNameWhyAnIdIsNotASessionOfTheRepository) {
    ASSERT_NO_FATAL_FAILURE(run_ok());
    const std::vector<int64_t> dropped = session_ids("work");
    ASSERT_NO_FATAL_FAILURE(run_ok());
    const std::vector<int64_t> work = session_ids("work");
    const std::vector<int64_t> snap = session_ids("snap");
    ASSERT_EQ(dropped.size(), 1u);
    ASSERT_EQ(work.size(), 1u);  // one-way: the first session was dropped
    ASSERT_EQ(snap.size(), 2u);
    const std::string old_id = std::to_string(dropped[0]);
    const std::string snap_id = std::to_string(snap[1]);
    const std::string beyond = std::to_string(work[0] + 100);

    struct Case {
        std::string repo;
        std::string id;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"work", snap_id,
         "Archive session " + snap_id +
             " belongs to repository 'snap', not to "
             "'work'."},
        {"work", beyond,
         "Archive session " + beyond +
             " does not exist. 'kivo sessions --repo work' lists the sessions kept."},
        {"work", "0",
         "Archive session 0 does not exist. 'kivo sessions --repo work' lists the sessions kept."},
        {"work", old_id,
         "Archive session " + old_id +
             " was dropped: 'work' is a one-way repository, which keeps only its newest "
             "session. 'kivo sessions --repo work' lists it."},
        // A snapshot repository keeps its sessions: the id was another's once.
        {"snap", old_id,
         "Archive session " + old_id +
             " was dropped from the catalog. 'kivo sessions --repo snap' lists the sessions "
             "kept."},
    };
    const fs::path dest = m_temp / "out" / "dest";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repo + " " + c.id);
        // Encrypted or not, the session is refused before a password is needed.
        test::ProgramResult restored =
            kivo({"restore", "--repo", c.repo, "--dest", dest.string(), "--archive-id", c.id});
        EXPECT_EQ(restored.exit_code, 1);
        EXPECT_EQ(restored.out, "");
        EXPECT_EQ(restored.err, "Restore failed: " + c.why + "\n");
        EXPECT_FALSE(fs::exists(m_temp / "out"));

        test::ProgramResult verified = kivo({"verify", "--repo", c.repo, "--archive-id", c.id});
        EXPECT_EQ(verified.exit_code, 1);
        EXPECT_EQ(verified.err, "Error verifying '" + c.repo + "': " + c.why + "\n");
    }

    // Without --repo, verify knows no repository to name.
    test::ProgramResult unknown = kivo({"verify", "--archive-id", beyond});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err, "Verify failed: Archive session " + beyond +
                               " does not exist. 'kivo sessions' lists the sessions kept.\n");
    test::ProgramResult gone = kivo({"verify", "--archive-id", old_id});
    EXPECT_EQ(gone.exit_code, 1);
    EXPECT_EQ(gone.err, "Verify failed: Archive session " + old_id +
                            " was dropped from the catalog (one-way repositories keep only their "
                            "newest session). 'kivo sessions' lists the sessions kept.\n");
    // And an id of the right repository still restores and verifies.
    test::ProgramResult own = kivo({"verify", "--archive-id", snap_id});
    EXPECT_EQ(own.exit_code, 0) << own.err;
    test::ProgramResult restored =
        kivo({"restore", "--repo", "snap", "--dest", dest.string(), "--archive-id", snap_id});
    EXPECT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(test::read_text(dest / "notes.txt"), "snap notes\n");
}

TEST_F(SessionChoice, AFailedRestoreRemovesOnlyTheFoldersItMadeAndLeftEmpty) {
    ASSERT_NO_FATAL_FAILURE(run_ok());
    const fs::path made = m_temp / "new" / "deeper" / "dest";
    const fs::path existing = m_temp / "existing";
    const fs::path holding = m_temp / "holding";
    fs::create_directories(existing);
    test::write_text(holding / "mine.txt", "mine\n");

    // A wrong password: the restore stops after it made the destination.
    for (const fs::path& dest : {made, existing / "dest", existing, holding}) {
        SCOPED_TRACE(dest.string());
        test::ProgramResult wrong =
            kivo({"restore", "--repo", "vault", "--dest", dest.string(), "--password", "wrong"});
        EXPECT_EQ(wrong.exit_code, 1);
        EXPECT_EQ(wrong.err, "Restore failed: Wrong password for 'vault'\n");
    }
    EXPECT_FALSE(fs::exists(m_temp / "new"));  // with the parents it made
    EXPECT_FALSE(fs::exists(existing / "dest"));
    EXPECT_TRUE(fs::is_directory(existing));  // there before: kept, though empty
    EXPECT_EQ(test::read_text(holding / "mine.txt"), "mine\n");

    // Every copy missing: the folders made for the files go too.
    fs::remove_all(archive() / "work");
    fs::create_directories(archive() / "work");
    test::ProgramResult missing = kivo({"restore", "--repo", "work", "--dest", made.string()});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("2 of 2 files were not restored exactly"), std::string::npos)
        << missing.err;
    EXPECT_FALSE(fs::exists(m_temp / "new"));

    // One file restored: the destination holds it and stays.
    test::write_text(archive() / "work" / "notes.txt", "work notes\n");
    test::ProgramResult partly = kivo({"restore", "--repo", "work", "--dest", made.string()});
    EXPECT_EQ(partly.exit_code, 1);
    EXPECT_EQ(test::read_text(made / "notes.txt"), "work notes\n");
}

TEST_F(SessionChoice, SessionsPrintsHeadingsAlignedWithTheRowsAndLocalTimes) {
    ASSERT_NO_FATAL_FAILURE(run_ok());
    ASSERT_NO_FATAL_FAILURE(run_ok());
    test::ProgramResult listed = kivo({"sessions", "--repo", "snap"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const std::vector<std::string> lines = test::lines_of(listed.out);
    ASSERT_EQ(lines.size(), 4u) << listed.out;
    EXPECT_EQ(lines[0], "Sessions of repository: snap (" + folder("snap").string() + ")");
    EXPECT_EQ(lines[1], "      ID  Time                          Files  Size");
    const std::vector<int64_t> ids = session_ids("snap");
    ASSERT_EQ(ids.size(), 2u);
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(lines[2 + i]);
        // Right-aligned numbers end under their headings, texts start under theirs.
        const std::regex row(
            R"(^ +(\d+)  (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)  +(\d+)  (\S.*)$)");
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[2 + i], match, row));
        EXPECT_EQ(match[1].str(), std::to_string(ids[i]));
        EXPECT_EQ(match.position(1) + match.length(1), lines[1].find("ID") + 2);
        EXPECT_EQ(match.position(2), lines[1].find("Time"));
        EXPECT_EQ(match[3].str(), "2");
        EXPECT_EQ(match.position(3) + match.length(3), lines[1].find("Files") + 5);
        EXPECT_EQ(match.position(4), lines[1].find("Size"));
        EXPECT_EQ(match[4].str(), "16 B");
    }

    // The time is the local time of now's zone, whatever zone it was recorded in.
    test::ProgramOptions east;
    east.env["TZ"] = "XYZ-9";  // nine hours east of UTC, no zone file needed
    test::ProgramResult shifted = test::run_kivo(home(), {"sessions", "--repo", "snap"}, east);
    ASSERT_EQ(shifted.exit_code, 0) << shifted.err;
    Result<Catalog> catalog = open_catalog(archive().string(), [](const std::string&) {});
    ASSERT_TRUE(catalog.ok()) << catalog.error();
    Result<std::optional<ArchiveSession>> newest = find_archive_session(*catalog, ids[0]);
    ASSERT_TRUE(newest.ok() && newest->has_value());
    const std::optional<int64_t> seconds = catalog_timestamp_seconds((*newest)->timestamp);
    ASSERT_TRUE(seconds.has_value()) << (*newest)->timestamp;
    std::string tokyo = iso8601_utc(*seconds + 9 * 3600);  // "YYYY-MM-DDTHH:MM:SSZ"
    tokyo = tokyo.substr(0, 19) + "+09:00";
    EXPECT_EQ(test::lines_of(shifted.out)[2].substr(10, 25), tokyo) << shifted.out;
}

}  // namespace
}  // namespace kivo
