// --json through the real binary: `sessions`, `verify` and `run --dry-run`
// print one document on standard output that a JSON parser reads, with the
// documented keys; what goes wrong still goes to standard error with the same
// exit status.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/catalog_file.h"
#include "support/kivo_home.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class JsonOutput : public test::KivoHomeTest {
  protected:
    fs::path folder(const std::string& name) const { return m_temp / "src" / name; }

    // "work" one-way, "snap" snapshot, both plain.
    void SetUp() override {
        std::string config = test::config_head(archive());
        for (const auto& [name, one_way] : {std::pair{"work", true}, std::pair{"snap", false}}) {
            test::write_text(folder(name) / "a.txt", "alpha\n");
            test::write_text(folder(name) / "sub" / "b.txt", "bravo\n");
            config += test::repository_table(name, folder(name), false, one_way);
        }
        test::write_text(home() / ".kivo" / "kivo.toml", config);
        fs::create_directories(archive());
    }

    // The one document on standard output; a parse failure fails the test.
    static json document(const test::ProgramResult& result) {
        json parsed = json::parse(result.out, nullptr, /*allow_exceptions=*/false);
        EXPECT_FALSE(parsed.is_discarded()) << result.out;
        return parsed;
    }

    static const json& repository(const json& doc, const std::string& name) {
        for (const json& entry : doc.at("repositories")) {
            if (entry.at("name") == name) {
                return entry;
            }
        }
        ADD_FAILURE() << "no repository " << name << " in " << doc.dump();
        static const json none = json::object();
        return none;
    }
};

const std::regex k_iso8601_utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");

TEST_F(JsonOutput, SessionsListsEachRepositoryWithNumbersTimesAndSizes) {
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(kivo({"run"}).exit_code, 0);
    }
    test::ProgramResult listed = kivo({"sessions", "--json"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    const json doc = document(listed);
    ASSERT_EQ(doc.at("repositories").size(), 2u);
    const json& snap = repository(doc, "snap");
    EXPECT_EQ(snap.at("path"), folder("snap").string());
    EXPECT_EQ(snap.at("one_way_sync"), false);
    EXPECT_EQ(snap.at("encrypted"), false);
    ASSERT_EQ(snap.at("sessions").size(), 2u);
    EXPECT_GT(snap["sessions"][0].at("id").get<int64_t>(),
              snap["sessions"][1].at("id").get<int64_t>());  // newest first
    for (const json& session : snap["sessions"]) {
        EXPECT_TRUE(session.at("id").is_number_integer());
        EXPECT_TRUE(std::regex_match(session.at("time").get<std::string>(), k_iso8601_utc))
            << session.dump();
        EXPECT_EQ(session.at("files"), 2);
        EXPECT_EQ(session.at("size"), 12);
    }
    EXPECT_EQ(repository(doc, "work").at("sessions").size(), 1u);

    // The same session ids as the listing for people.
    const json one = document(kivo({"sessions", "--repo", "work", "--json"}));
    ASSERT_EQ(one.at("repositories").size(), 1u);
    EXPECT_NE(
        kivo({"sessions", "--repo", "work"})
            .out.find("  " +
                      std::to_string(one["repositories"][0]["sessions"][0]["id"].get<int64_t>()) +
                      "  "),
        std::string::npos);

    // A failure: the same line and status, and nothing on standard output.
    test::ProgramResult unknown = kivo({"sessions", "--repo", "nope", "--json"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err,
              "Failed to list sessions: Repository 'nope' not registered in database\n");
}

TEST_F(JsonOutput, StartUpNoticesGoToTheErrorStream) {
    // A catalog of an older version: opening it migrates it, with a notice.
    ASSERT_NO_FATAL_FAILURE(test::exec_sql(archive() / "kivo.db",
                                           "CREATE TABLE repositories (id INTEGER PRIMARY KEY "
                                           "AUTOINCREMENT, name TEXT NOT NULL UNIQUE, path TEXT "
                                           "NOT NULL UNIQUE, encrypt INTEGER NOT NULL, created_at "
                                           "TEXT NOT NULL)"));

    test::ProgramResult listed = kivo({"sessions", "--json"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.err, "Database migrated: Added one_way_sync column to repositories.\n");
    const json doc = document(listed);
    EXPECT_EQ(doc.at("repositories").size(), 2u);  // reconciled from kivo.toml
    EXPECT_EQ(repository(doc, "work").at("sessions"), json::array());
}

TEST_F(JsonOutput, VerifyReportsEachRepositoryAndItsProblems) {
    ASSERT_EQ(kivo({"run"}).exit_code, 0);
    test::ProgramResult clean = kivo({"verify", "--json"});
    ASSERT_EQ(clean.exit_code, 0) << clean.err;
    EXPECT_EQ(clean.err, "");
    const json intact = document(clean);
    EXPECT_EQ(intact.at("ok"), true);
    for (const json& entry : intact.at("repositories")) {
        EXPECT_EQ(entry.at("ok"), true);
        EXPECT_TRUE(entry.at("error").is_null());
        EXPECT_TRUE(entry.at("session_id").is_number_integer());
        EXPECT_EQ(entry.at("checked"), "content");
        EXPECT_EQ(entry.at("files"), 2);
        EXPECT_EQ(entry.at("size"), 12);
        EXPECT_EQ(entry.at("intact"), 2);
        EXPECT_EQ(entry.at("problems"), json::array());
    }

    fs::remove(archive() / "work" / "a.txt");
    test::ProgramResult damaged = kivo({"verify", "--json"});
    EXPECT_EQ(damaged.exit_code, 1);
    EXPECT_EQ(damaged.err, "Missing copy of 'a.txt'\n");  // still said for people
    const json found = document(damaged);
    EXPECT_EQ(found.at("ok"), false);
    const json& work = repository(found, "work");
    EXPECT_EQ(work.at("ok"), false);
    EXPECT_EQ(work.at("intact"), 1);
    EXPECT_EQ(work.at("problems"), json::array({"Missing copy of 'a.txt'"}));
    EXPECT_EQ(repository(found, "snap").at("ok"), true);

    // A repository that cannot be verified is in the document with its error.
    test::ProgramResult unknown =
        kivo({"verify", "--repo", "work", "--archive-id", "999", "--json"});
    EXPECT_EQ(unknown.exit_code, 1);
    const std::string why =
        "Archive session 999 does not exist. 'kivo sessions --repo work' lists the sessions kept.";
    EXPECT_EQ(unknown.err, "Error verifying 'work': " + why + "\n");
    const json refused = document(unknown);
    EXPECT_EQ(refused.at("ok"), false);
    EXPECT_EQ(repository(refused, "work").at("error"), why);
    EXPECT_TRUE(repository(refused, "work").at("session_id").is_null());
}

// The document checks an encrypted repository's content with the password the
// report would use: --password-file, else the repository's password_file.
TEST_F(JsonOutput, VerifyOfAnEncryptedRepositoryTakesThePasswordFromItsFile) {
    test::write_text(folder("vault") / "key.txt", "secret\n");
    test::write_text(m_temp / "pw", "correct horse\n");
    const fs::path config_file = home() / ".kivo" / "kivo.toml";
    const std::string vault = "\n[[repositories]]\nname = 'vault'\npath = '" +
                              folder("vault").string() + "'\nencrypt = true\none_way_sync = true\n";
    test::write_text(config_file, test::read_text(config_file) + vault);
    const std::string password_file = (m_temp / "pw").string();
    ASSERT_EQ(kivo({"run", "--repo", "vault", "--password-file", password_file}).exit_code, 0);

    // Only a check that read every copy's content is "ok"; one without the
    // password says what it checked, and ends with status 3.
    auto checked = [&](const std::vector<std::string>& extra, bool content) {
        std::vector<std::string> args = {"verify", "--repo", "vault", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        test::ProgramResult result = kivo(args);
        EXPECT_EQ(result.exit_code, content ? 0 : 3) << result.err;
        const json doc = document(result);
        const json& vault_entry = repository(doc, "vault");
        EXPECT_EQ(doc.at("ok"), content);
        EXPECT_EQ(vault_entry.at("ok"), content);
        EXPECT_EQ(vault_entry.at("files"), 1);
        EXPECT_EQ(vault_entry.at("intact"), 1);
        EXPECT_EQ(vault_entry.at("problems"), json::array());
        return vault_entry.at("checked").get<std::string>();
    };
    EXPECT_EQ(checked({}, false), "presence_and_size");
    EXPECT_EQ(checked({"--password-file", password_file}, true), "content");
    test::write_text(config_file,
                     test::read_text(config_file) + "password_file = '" + password_file + "'\n");
    EXPECT_EQ(checked({}, true), "content");
}

// Every kept session of a snapshot repository, each distinct copy read once:
// a copy three sessions share is one copy, and its damage names all three.
TEST_F(JsonOutput, VerifyAllChecksEveryKeptSessionReadingEachDistinctCopyOnce) {
    // Three sessions: a.txt the same in all, b.txt changed in the second,
    // c.txt only in the third.
    ASSERT_EQ(kivo({"run", "--repo", "snap"}).exit_code, 0);
    test::write_text(folder("snap") / "sub" / "b.txt", "bravo, changed\n");
    ASSERT_EQ(kivo({"run", "--repo", "snap"}).exit_code, 0);
    test::write_text(folder("snap") / "c.txt", "charlie\n");
    ASSERT_EQ(kivo({"run", "--repo", "snap"}).exit_code, 0);
    const std::vector<ArchiveSession> sessions = test::catalog_sessions(archive(), "snap");
    ASSERT_EQ(sessions.size(), 3u);
    const json ids = {sessions[0].id, sessions[1].id, sessions[2].id};  // newest first

    test::ProgramResult clean = kivo({"verify", "--repo", "snap", "--all", "--json"});
    ASSERT_EQ(clean.exit_code, 0) << clean.err;
    const json clean_doc = document(clean);
    const json& all = repository(clean_doc, "snap");
    EXPECT_EQ(all.at("ok"), true);
    EXPECT_EQ(all.at("session_id"), sessions[0].id);
    EXPECT_EQ(all.at("sessions"), ids);
    EXPECT_EQ(all.at("records"), 2 + 2 + 3);
    // a.txt, b.txt twice (its set-aside first content and its newest), c.txt.
    EXPECT_EQ(all.at("files"), 4);
    EXPECT_EQ(all.at("intact"), 4);

    test::ProgramResult text = kivo({"verify", "--repo", "snap", "--all"});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_NE(text.out.find("Verified 3 sessions, 7 records: 4 distinct copies, 35 B; 4 intact, "
                            "0 with problems.\n"),
              std::string::npos)
        << text.out;

    // The newest copy of a.txt, which every session names, damaged: one
    // problem, naming the three sessions; the latest session alone sees it too.
    test::write_text(archive() / "snap" / "a.txt", "ALPHA\n");
    test::ProgramResult damaged = kivo({"verify", "--repo", "snap", "--all", "--json"});
    EXPECT_EQ(damaged.exit_code, 1);
    const std::string problem =
        "Damaged copy of 'a.txt': its content does not match the record (sessions " +
        std::to_string(sessions[0].id) + ", " + std::to_string(sessions[1].id) + ", " +
        std::to_string(sessions[2].id) + ")";
    EXPECT_EQ(damaged.err, problem + "\n");
    const json damaged_doc = document(damaged);
    const json& found = repository(damaged_doc, "snap");
    EXPECT_EQ(found.at("ok"), false);
    EXPECT_EQ(found.at("intact"), 3);
    EXPECT_EQ(found.at("problems"), json::array({problem}));
    // --all excludes --archive-id.
    EXPECT_EQ(kivo({"verify", "--repo", "snap", "--all", "-a", "1"}).exit_code, 2);
}

TEST_F(JsonOutput, DryRunListsEveryFileRemovalAndTotal) {
    ASSERT_EQ(kivo({"run"}).exit_code, 0);
    test::write_text(folder("work") / "a.txt", "alpha, longer\n");
    test::write_text(folder("work") / "c.txt", "charlie\n");
    fs::remove(folder("work") / "sub" / "b.txt");

    test::ProgramResult planned = kivo({"run", "--dry-run", "--json", "--repo", "work"});
    ASSERT_EQ(planned.exit_code, 0) << planned.err;
    EXPECT_EQ(planned.err, "");
    const json doc = document(planned);
    ASSERT_EQ(doc.at("repositories").size(), 1u);
    const json& work = doc["repositories"][0];
    EXPECT_EQ(work.at("name"), "work");
    EXPECT_EQ(work.at("path"), folder("work").string());
    EXPECT_TRUE(work.at("error").is_null());
    json states = json::object();
    for (const json& file : work.at("files")) {
        states[file.at("path").get<std::string>()] = {file.at("state"), file.at("size")};
    }
    EXPECT_EQ(states, (json{{"a.txt", {"changed", 14}}, {"c.txt", {"new", 8}}}));
    EXPECT_EQ(work.at("removals"),
              json::array({{{"path", (fs::path("sub") / "b.txt").string()}, {"size", 6}}}));
    const json& totals = work.at("totals");
    EXPECT_EQ(totals.at("files"), 2);
    EXPECT_EQ(totals.at("new"), 1);
    EXPECT_EQ(totals.at("changed"), 1);
    EXPECT_EQ(totals.at("unchanged"), 0);
    EXPECT_EQ(totals.at("removals"), 1);
    EXPECT_EQ(totals.at("unreadable"), 0);
    EXPECT_EQ(totals.at("size_to_copy"), 22);
    EXPECT_TRUE(work.at("left_out").is_array());

    // Nothing was written: the next dry run plans the same.
    EXPECT_EQ(document(kivo({"run", "--dry-run", "--json", "--repo", "work"})), doc);

    // A repository that cannot be listed: its error, the others go on, status 3.
    fs::remove_all(folder("snap"));
    test::ProgramResult failed = kivo({"run", "--dry-run", "--json"});
    EXPECT_EQ(failed.exit_code, 3);
    EXPECT_EQ(failed.err.rfind("Error listing 'snap': ", 0), 0u) << failed.err;
    const json partly = document(failed);
    EXPECT_TRUE(repository(partly, "work").at("error").is_null());
    EXPECT_TRUE(repository(partly, "snap").at("error").is_string());
    EXPECT_TRUE(repository(partly, "snap").at("totals").is_null());

    // --json is the dry run's; with --by-folder it is a usage error.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"run", "--json"},
          std::vector<std::string>{"run", "--dry-run", "--json", "--by-folder"}}) {
        test::ProgramResult refused = kivo(args);
        EXPECT_EQ(refused.exit_code, 2);
        EXPECT_EQ(refused.out, "");
    }
}

}  // namespace
}  // namespace kivo
