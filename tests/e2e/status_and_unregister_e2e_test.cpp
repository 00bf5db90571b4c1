// `kivo status` (its times, and --json read by a JSON parser) and the question
// `kivo unregister` asks on a terminal, through the real binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/catalog_ops.h"
#include "support/kivo_home.h"
#include "support/pty_session.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// Registers small folders in a temporary home, backs them up, and checks what kivo reports about
// them or asks before deleting them. add() creates and registers a folder, and run() then backs it
// up by the same name, so add() has to come first. Between program runs some tests change the
// catalog directly to fix a time or break a table. They do so in a block of its own, which closes
// the connection before kivo starts again. Runs with captured output go through kivo(), and the
// removal question through a pseudo-terminal set up by terminal().
class StatusAndUnregister : public test::KivoHomeTest {
  protected:
    // A finished configuration keeps the first-run question away. The archive folder itself is
    // left for the first start to create, which gives no warning while the repository list is
    // empty.
    void SetUp() override {
        test::write_text(
            home() / ".kivo" / "kivo.toml",
            "target_dir = '" + archive().string() + "'\nglobal_exclude = []\nrepositories = []\n");
    }

    // kivo without a terminal and without a password store.
    test::ProgramResult kivo(
        const std::vector<std::string>& args,
        const std::map<std::string, std::optional<std::string>>& env = {}) const {
        test::ProgramOptions options;
        options.env = env;
        // The base class has to be named, because this kivo() hides the inherited one that takes
        // ProgramOptions.
        return KivoHomeTest::kivo(args, options);
    }

    // A plain folder registered under `name` with one file of `content`.
    fs::path add(const std::string& name, const std::string& content,
                 const std::vector<std::string>& options = {}) {
        const fs::path folder = m_temp / "src" / name;
        // Not counted as backed-up content: the JSON test expects one file for a folder that holds
        // this one and notes.txt.
        test::write_text(folder / ".kivo.ignore", "");
        test::write_text(folder / "notes.txt", content);
        std::vector<std::string> args = {"register", "--name", name, "--path", folder.string()};
        args.insert(args.end(), options.begin(), options.end());
        // The password is passed for plain repositories too, so callers need not distinguish. It
        // has to match the one in run().
        test::ProgramResult registered = kivo(args, {{"KIVO_PASSWORD", "pw"}});
        EXPECT_EQ(registered.exit_code, 0) << registered.err;
        return folder;
    }

    // A failed ASSERT only leaves this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void run(const std::string& name) {
        test::ProgramResult ran = kivo({"run", "--repo", name}, {{"KIVO_PASSWORD", "pw"}});
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
    }

    // The caller owns the returned catalog and should let it go out of scope before starting kivo
    // again.
    Catalog catalog() {
        Result<Catalog> opened = open_catalog(archive().string(), [](const std::string&) {});
        EXPECT_TRUE(opened.ok()) << opened.error();
        return std::move(opened).value();
    }

    // Repeats the home and the unreachable bus for terminal sessions, which do not go through
    // kivo().
    test::PtyOptions terminal() const {
        test::PtyOptions options;
        options.env["HOME"] = home().string();
        options.env["DBUS_SESSION_BUS_ADDRESS"] = test::unreachable_bus(m_temp.path());
        return options;
    }
};

// The latest session's time is shown to the second in the offset its text
// carries, whatever time zone the system is in.
TEST_F(StatusAndUnregister, StatusShowsTheLatestBackupInItsOwnOffset) {
    add("notes", "four");
    ASSERT_NO_FATAL_FAILURE(run("notes"));
    {
        Catalog opened = catalog();
        // Without a WHERE clause this sets the time of all sessions, which is fine with a single
        // repository. The half second is there to show that it is cut off, not rounded up.
        ASSERT_TRUE(opened.connection()
                        .execute("UPDATE archives SET timestamp = '2024-03-05T14:07:09.5+02:00'")
                        .ok());
    }
    // Both zones expect the same text. POSIX reverses the sign, so KIVO-05:30 lies 5:30 ahead of
    // UTC, and a converted time would read 17:37:09+05:30 there and 12:07:09+00:00 under UTC0.
    const std::pair<const char*, const char*> zones[] = {
        {"UTC0", "2024-03-05T14:07:09+02:00"},
        {"KIVO-05:30", "2024-03-05T14:07:09+02:00"},
    };
    for (const auto& [zone, shown] : zones) {
        SCOPED_TRACE(zone);
        test::ProgramResult status = kivo({"status"}, {{"TZ", zone}});
        ASSERT_EQ(status.exit_code, 0) << status.err;
        // The line breaks on both sides make this match the whole line, so a leftover fraction
        // would fail.
        EXPECT_NE(status.out.find("\n  Last Backup: " + std::string(shown) + "\n"),
                  std::string::npos)
            << status.out;
    }
}

TEST_F(StatusAndUnregister, StatusJsonIsOneDocumentOfEveryRepository) {
    // With nothing registered the output is still a full document with an empty list, so a reader
    // needs no special case.
    test::ProgramResult empty = kivo({"status", "--json"});
    ASSERT_EQ(empty.exit_code, 0) << empty.err;
    EXPECT_EQ(nlohmann::json::parse(empty.out), nlohmann::json::parse(R"({"repositories":[]})"));

    // vault gets the default one-way mode and is backed up. notes is a snapshot repository that is
    // never run, which gives the null session further down.
    const fs::path vault = add("vault", "secret bytes", {"--encrypt"});
    const fs::path notes = add("notes", "four", {"--snapshot"});
    ASSERT_NO_FATAL_FAILURE(run("vault"));
    ASSERT_NO_FATAL_FAILURE(run("vault"));
    int64_t latest_id = 0;
    {
        Catalog opened = catalog();
        ASSERT_TRUE(opened.connection()
                        .execute("UPDATE archives SET timestamp = '2024-03-05T14:07:09.5+02:00'")
                        .ok());
        Result<std::vector<Repository>> rows = list_repositories(opened);
        ASSERT_TRUE(rows.ok()) << rows.error();
        // vault was registered first, so it is the front row. The id is read from the catalog
        // instead of assumed, and copied out because the connection closes with the block.
        Result<std::optional<ArchiveSession>> latest =
            latest_archive_session(opened, rows->front().id);
        ASSERT_TRUE(latest.ok() && latest->has_value());
        latest_id = (*latest)->id;
    }

    test::ProgramResult status = kivo({"status", "--json"}, {{"TZ", "KIVO-05:30"}});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    EXPECT_EQ(status.err, "");
    const nlohmann::json parsed = nlohmann::json::parse(status.out);
    // Unlike the plain listing, JSON gives the time in UTC: 14:07:09.5 at +02:00 becomes
    // 12:07:09Z, whatever TZ says. The paths are compared in canonical form, so a temporary folder
    // reached through a symbolic link still matches.
    const nlohmann::json expected = {{"repositories",
                                      {{{"name", "vault"},
                                        {"path", fs::canonical(vault).string()},
                                        {"encrypted", true},
                                        {"mode", "one-way"},
                                        {"latest_session",
                                         {{"id", latest_id},
                                          {"time", "2024-03-05T12:07:09Z"},
                                          {"files", 1},
                                          {"size", std::string("secret bytes").size()}}},
                                        {"git", nlohmann::json::array()}},
                                       {{"name", "notes"},
                                        {"path", fs::canonical(notes).string()},
                                        {"encrypted", false},
                                        {"mode", "snapshot"},
                                        {"latest_session", nullptr},
                                        {"git", nlohmann::json::array()}}}}};
    EXPECT_EQ(parsed, expected) << status.out;
    // The comparison above treats 1 and 1.0 as equal, so the integer type needs its own check.
    EXPECT_TRUE(parsed["repositories"][0]["latest_session"]["id"].is_number_integer());

    // A catalog whose sessions cannot be read (a view without their columns
    // in place of the table): the failure line alone, nothing on stdout.
    {
        Catalog opened = catalog();
        for (const char* statement :
             {"PRAGMA foreign_keys = OFF", "DROP TABLE file_records", "DROP TABLE archives",
              "CREATE VIEW archives AS SELECT 1 AS id"}) {
            ASSERT_TRUE(opened.connection().execute(statement).ok()) << statement;
        }
    }
    test::ProgramResult broken = kivo({"status", "--json"});
    EXPECT_EQ(broken.exit_code, 1);
    // A script reading standard output gets either a complete document or nothing at all.
    EXPECT_EQ(broken.out, "");
    EXPECT_EQ(broken.err,
              "Failed to show status: Failed to prepare query: no such column: repo_id\n");
}

// On a terminal the removal asks first, naming what it would delete; a "no"
// and Ctrl-C leave everything in place, --yes does not ask.
TEST_F(StatusAndUnregister, UnregisterOnATerminalAsksFirst) {
    // The two sessions come from the two runs below: "four" has 4 bytes and "eight!!!" has 8,
    // together 12 B.
    const std::string question = "Delete 2 sessions and 12 B of archived copies of 'notes'?";
    struct Case {
        const char* label;
        std::vector<std::string> options;
        std::optional<std::string> typed;  // none: no question expected
        int exit_code;
        bool removed;
        std::string said;
    };
    // Declining exits with 1, Ctrl-C with 130 and a removal with 0. The three cases that keep the
    // repository come first, so one setup serves them and the "yes" case too.
    const Case cases[] = {
        {"no", {}, "n", 1, false, "Unregistration cancelled, nothing was deleted."},
        {"Enter takes the default no",
         {},
         test::keys::enter,
         1,
         false,
         "Unregistration cancelled, nothing was deleted."},
        {"Ctrl-C", {}, test::keys::ctrl_c, 130, false, ""},
        {"yes", {}, "y", 0, true, "Removed repository 'notes' from configuration."},
        {"--yes",
         {"--yes"},
         std::nullopt,
         0,
         true,
         "Removed repository 'notes' from configuration."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Builds the repository only when it is gone: in the first round, and again for "--yes"
        // after "yes" has removed it. A second setup on top of an existing one would change the
        // counts in the question.
        if (!fs::exists(archive() / "notes")) {
            add("notes", "four", {"--snapshot"});
            ASSERT_NO_FATAL_FAILURE(run("notes"));
            // New content between the runs gives the second session a copy of its own to store.
            test::write_text(m_temp / "src" / "notes" / "notes.txt", "eight!!!");
            ASSERT_NO_FATAL_FAILURE(run("notes"));
        }
        std::vector<std::string> argv = {test::kivo_binary(), "unregister", "--repo", "notes"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        test::PtySession session(argv, terminal());
        if (c.typed) {
            // Waits for the full question before typing, which also checks the counts and that the
            // default is no. One key is enough, as "n" and "y" are sent without Enter.
            ASSERT_TRUE(session.wait_for(question + " [y/N]")) << session.output();
            session.send(*c.typed);
        }
        EXPECT_EQ(session.wait_exit(), c.exit_code) << session.output();
        if (!c.said.empty()) {
            EXPECT_NE(session.output().find(c.said), std::string::npos) << session.output();
        }
        if (!c.typed) {
            // With --yes the question must be absent, not merely answered by itself.
            EXPECT_EQ(session.output().find("Delete "), std::string::npos) << session.output();
        }
        EXPECT_EQ(fs::exists(archive() / "notes"), !c.removed);
        test::ProgramResult status = kivo({"status"});
        // The archived copies and the registration have to agree: both are still there after a
        // refusal, and both are gone after a removal.
        EXPECT_EQ(status.out.find("notes") != std::string::npos, !c.removed) << status.out;
    }
}

}  // namespace
}  // namespace kivo
