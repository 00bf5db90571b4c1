// Through the real binary: an archive folder written by an earlier build
// (tests/fixtures/older_archive) is migrated once when its catalog is first
// opened, and then every session of it restores exactly.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "db/sqlite.h"
#include "platform/text.h"
#include "support/kivo_home.h"
#include "support/run_program.h"
#include "support/skip_on_windows.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Handed to the program through KIVO_PASSWORD by the fixture's kivo().
constexpr const char* k_password = "fixture-password";

// One value read with a plain connection, so nothing of the catalog's own
// opening (and migration) runs.
std::string raw_value(const fs::path& file, const std::string& sql) {
    // Read-only, so a look at the catalog between two runs cannot change the bytes that the test
    // later compares.
    Result<SqliteConnection> connection =
        SqliteConnection::open(path_to_text(file), SQLITE_OPEN_READONLY);
    EXPECT_TRUE(connection.ok()) << connection.error();
    // EXPECT_TRUE lets the function go on, so it must leave here before using a connection that
    // isn't there. The empty string it returns equals neither "0" nor "1", so a failed read cannot
    // pass for a count.
    if (!connection) {
        return {};
    }
    Result<SqliteStatement> statement = SqliteStatement::prepare(*connection, sql);
    EXPECT_TRUE(statement.ok()) << sql << ": " << statement.error();
    if (!statement) {
        return {};
    }
    Result<bool> row = statement->step();
    EXPECT_TRUE(row.ok() && *row) << sql;
    // A number is tried first and turned into decimal text, so a count of 8 comes back as "8";
    // text is read only when the column gives no integer.
    Result<int64_t> number = statement->column_int64(0);
    if (number) {
        return std::to_string(*number);
    }
    Result<std::string> text = statement->column_text(0);
    return text ? *text : std::string();
}

// Gives each test its own copy of the fixture archive, with a configuration that points at it.
class OlderArchiveE2e : public test::KivoHomeTest {
  protected:
    void SetUp() override {
        // Migration rewrites the catalog in place, so the test works on a copy and the fixture in
        // the source tree keeps its earlier layout.
        fs::copy(fs::path(KIVO_SOURCE_DIR) / "tests" / "fixtures" / "older_archive", archive(),
                 fs::copy_options::recursive);
        fs::remove(archive() / "README.md");
        // Start-up takes the repositories from the catalog into kivo.toml.
        test::write_text(config_file(), test::config_head(archive()) + "repositories = []\n");
    }

    fs::path catalog() const { return archive() / "kivo.db"; }

    // Hides the base class's kivo() to add the password to the environment, so no command here
    // needs a prompt or a password option.
    test::ProgramResult kivo(const std::vector<std::string>& args) const {
        test::ProgramOptions options;
        options.env["KIVO_PASSWORD"] = k_password;
        return KivoHomeTest::kivo(args, options);
    }
};

TEST_F(OlderArchiveE2e, IsMigratedOnceAndEverySessionRestoresExactly) {
    KIVO_SKIP_ON_WINDOWS("the fixture's records keep POSIX separators and permission bits");
    // The fixture has the earlier layout: records indexed by path first.
    ASSERT_EQ(raw_value(catalog(),
                        "SELECT count(*) FROM sqlite_master WHERE name = "
                        "'file_records_relative_path'"),
              "1");
    ASSERT_EQ(raw_value(catalog(),
                        "SELECT count(*) FROM sqlite_master WHERE name = "
                        "'recorded_paths'"),
              "0");

    // This listing is the first opening of the catalog by the program, so it is what sets off the
    // migration.
    test::ProgramResult first = kivo({"sessions", "--repo", "notes"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    // The migration must also be silent on the error stream.
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(raw_value(catalog(),
                        "SELECT count(*) FROM sqlite_master WHERE name = "
                        "'file_records_relative_path'"),
              "0");
    EXPECT_EQ(raw_value(catalog(),
                        "SELECT count(*) FROM sqlite_master WHERE name = "
                        "'file_records_session_path'"),
              "1");
    // Every path of both repositories once: six of notes, two of vault.
    EXPECT_EQ(raw_value(catalog(), "SELECT count(*) FROM recorded_paths"), "8");
    // One record per file and session, folders not counted: 4 + 5 + 5 for notes and 2 + 1 + 1 for
    // vault make 18.
    EXPECT_EQ(raw_value(catalog(), "SELECT count(*) FROM file_records"), "18");

    // Once migrated, opening it again writes nothing.
    const std::string migrated = test::read_text(catalog());
    // The other repository is asked for on purpose: both share one catalog, so its first use must
    // not migrate again.
    test::ProgramResult again = kivo({"sessions", "--repo", "vault"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(test::read_text(catalog()), migrated);

    const std::string script = "#!/bin/sh\necho hi\n";
    // The literal is split because a hex escape takes every hex digit after it: without the break,
    // the "e" would be read as part of \x9f.
    const std::string umlaut_name =
        "docs/gr\xc3\xb6\xc3\x9f"
        "e notes.txt";
    const std::string umlaut_text =
        "gro\xc3\x9f"
        "e Notiz\n";
    // Session numbers run across both repositories, odd ones for notes and even ones for vault.
    // Folders are listed too, with "<folder>" in place of contents.
    const struct {
        const char* repository;
        int64_t session;
        Files files;
    } sessions[] = {
        {"notes",
         1,
         {{"a.txt", "alpha one\n"},
          {"docs", "<folder>"},
          {"docs/b.md", "bee\n"},
          {umlaut_name, umlaut_text},
          {"run.sh", script}}},
        {"notes",
         3,
         {{"a.txt", "alpha two\n"},
          {"c.txt", "sea\n"},
          {"docs", "<folder>"},
          {"docs/b.md", "bee\n"},
          {umlaut_name, umlaut_text},
          {"run.sh", script}}},
        {"notes",
         5,
         {{"a.txt", "alpha three\n"},
          {"c.txt", "sea\n"},
          {"docs", "<folder>"},
          {"docs/new.md", "new\n"},
          {umlaut_name, umlaut_text},
          {"run.sh", script}}},
        {"vault", 2, {{"keys", "<folder>"}, {"keys/id", "key-one\n"}, {"secret.env", "TOKEN=1\n"}}},
        {"vault", 4, {{"secret.env", "TOKEN=2\n"}}},
        {"vault", 6, {{"secret.env", "TOKEN=2\n"}}},
    };
    for (const auto& s : sessions) {
        SCOPED_TRACE(std::string(s.repository) + " session " + std::to_string(s.session));
        const fs::path out = m_temp / ("out-" + std::to_string(s.session));
        test::ProgramResult restored = kivo({"restore", "--repo", s.repository, "--archive-id",
                                             std::to_string(s.session), "--dest", out.string()});
        ASSERT_EQ(restored.exit_code, 0) << restored.err;
        // Whole maps are compared, so a file too many fails as well: vault session 4 must come
        // back without keys/id, which session 2 still had.
        EXPECT_EQ(test::tree_bytes(out), s.files);
        // The map holds only contents, so the executable bit of the script needs its own check.
        if (s.files.count("run.sh") != 0) {
            EXPECT_EQ(fs::status(out / "run.sh").permissions() & fs::perms::owner_exec,
                      fs::perms::owner_exec);
        }
    }

    // find reads the migrated table of paths and the new index.
    test::ProgramResult found = kivo({"find", "--json", "docs/b.md"});
    ASSERT_EQ(found.exit_code, 0) << found.err;
    // A plain substring search is enough, as the highest session is 6 and "1" cannot be the start
    // of a longer number.
    EXPECT_NE(found.out.find("\"session_id\":3"), std::string::npos) << found.out;
    EXPECT_NE(found.out.find("\"session_id\":1"), std::string::npos) << found.out;
    // Session 5 holds docs/new.md instead of docs/b.md, so it must not be found.
    EXPECT_EQ(found.out.find("\"session_id\":5"), std::string::npos) << found.out;
}

}  // namespace
}  // namespace kivo
