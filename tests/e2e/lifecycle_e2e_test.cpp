// The whole life of repositories through the real binary and a real Secret
// Service: register, run, status, restore, unregister. Run under
// `dbus-run-session -- scripts/with-keyring` so the store is a private one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "db/catalog_ops.h"
#include "db/sqlite.h"
#include "support/git_repo.h"
#include "support/keyring.h"
#include "support/run_program.h"
#include "support/summary_lines.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// The table name is joined into the SQL because SQLite cannot bind an identifier as a parameter,
// so pass fixed names only. Failures give -1, which no real count can equal, so a comparison with
// 0 cannot pass by accident.
int64_t count_rows(Catalog& catalog, const std::string& table) {
    Result<SqliteStatement> statement =
        SqliteStatement::prepare(catalog.connection(), "SELECT COUNT(*) FROM " + table);
    EXPECT_TRUE(statement.ok()) << statement.error();
    if (!statement.ok())
        return -1;
    Result<bool> row = statement->step();
    EXPECT_TRUE(row.ok() && row.value());
    Result<int64_t> count = statement->column_int64(0);
    return count.ok() ? count.value() : -1;
}

// One long story in which each step uses what the one before it left: the stored password serves
// the run and the restore, and the removals must clear what both repositories put into the
// archive, catalog, configuration and keyring. The keyring check comes first, before anything is
// written or stored.
TEST(Lifecycle, RegisterRunStatusRestoreUnregister) {
    ASSERT_NO_FATAL_FAILURE(test::require_private_keyring());
    test::TempDir temp;
    const fs::path home = temp / "home";
    const fs::path archive = temp / "archive";
    const fs::path config_file = home / ".kivo" / "kivo.toml";
    test::write_text(config_file, "target_dir = '" + archive.string() +
                                      "'\nglobal_exclude = []\nrepositories = []\n");

    const Files vault_files = {{".env", "API_KEY=s3cr3t\n"}, {"keys/dev.pem", "-----KEY-----\n"}};
    const fs::path vault = temp / "src" / "vault";
    test::git_init(vault);
    test::write_text(vault / "README.md", "tracked\n");
    // Only README.md is committed. The files written after it stay untracked, and they alone are
    // archived, which is why the run reports 2 files and not 3.
    test::git_commit(vault, {"README.md"});
    for (const auto& [relative, content] : vault_files) {
        test::write_text(vault / relative, content);
    }
    const fs::path notes = temp / "src" / "notes";
    test::write_text(notes / "todo.txt", "plain folder, no git\n");

    // The escapes are the UTF-8 bytes of "été", so the password must pass the command line and the
    // keyring byte for byte. The 't' is no hexadecimal digit and ends the escape before it.
    const std::string password = "correct horse \xC3\xA9t\xC3\xA9";
    test::ProgramResult registered =
        test::run_kivo(home, {"register", "--name", "vault", "--path", vault.string(), "--encrypt",
                              "--password", password});
    ASSERT_EQ(registered.exit_code, 0) << registered.err;
    EXPECT_EQ(registered.out,
              "Encryption password successfully stored in OS Keyring.\n"
              "Repository 'vault' successfully registered.\n");
    EXPECT_EQ(test::stored_secret("vault"), password);

    // -p is --path in register; --snapshot turns one-way sync off.
    test::ProgramResult snapshot =
        test::run_kivo(home, {"register", "-n", "notes", "-p", notes.string(), "--snapshot"});
    ASSERT_EQ(snapshot.exit_code, 0) << snapshot.err;
    EXPECT_EQ(snapshot.out, "Repository 'notes' successfully registered.\n");
    // Read back with the program's own parser. Entries stand in the order of registration: index 0
    // is 'vault', encrypted and one-way, and index 1 is 'notes', plain and snapshot.
    Result<AppConfig> config = parse_config(test::read_text(config_file));
    ASSERT_TRUE(config.ok()) << config.error();
    ASSERT_EQ(config->repositories.size(), 2u);
    EXPECT_TRUE(config->repositories[0].encrypt);
    EXPECT_TRUE(config->repositories[0].one_way_sync);
    EXPECT_FALSE(config->repositories[1].encrypt);
    EXPECT_FALSE(config->repositories[1].one_way_sync);

    // The stored password serves the run.
    test::ProgramResult ran = test::run_kivo(home, {"run"});
    // Summary lines carry elapsed times that differ from run to run, so they are taken out before
    // the text is compared.
    ran.out = test::without_summary_lines(ran.out);
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    EXPECT_NE(ran.out.find("Archiving repository: vault (" + vault.string() +
                           ")\nSuccess: Archive successfully completed. Files backup: 2,"),
              std::string::npos)
        << ran.out;
    // Every entry directly inside the encrypted repository's folder has a name of 64 characters,
    // so neither ".env" nor "keys" can be read there. The plain repository checked next keeps its
    // file names.
    for (const fs::directory_entry& entry : fs::directory_iterator(archive / "vault")) {
        EXPECT_EQ(entry.path().filename().string().size(), 64u) << entry.path();
    }
    EXPECT_EQ(test::read_text(archive / "notes" / "todo.txt"), "plain folder, no git\n");

    test::ProgramResult status = test::run_kivo(home, {"status"});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    EXPECT_NE(status.out.find("  Path       : " + vault.string() +
                              "\n"
                              "  Encrypted  : true\n"
                              "  Mode       : One-way Sync\n"),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("  Mode       : Snapshot\n"), std::string::npos) << status.out;
    // "Never" stands for a missing last backup, so its absence covers both repositories at once.
    EXPECT_EQ(status.out.find("Never"), std::string::npos) << status.out;

    const fs::path dest = temp / "restored";
    // No password is given on the command line; the restore has to take it from the keyring, as
    // the run did.
    test::ProgramResult restored =
        test::run_kivo(home, {"restore", "--repo", "vault", "--dest", dest.string()});
    restored.out = test::without_summary_lines(restored.out);
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(restored.out, "Successfully restored 2 files to '" + dest.string() + "'.\n");
    for (const auto& [relative, content] : vault_files) {
        EXPECT_EQ(test::read_text(dest / relative), content) << relative;
    }

    for (const std::string name : {"vault", "notes"}) {
        test::ProgramResult removed = test::run_kivo(home, {"unregister", "--repo", name});
        ASSERT_EQ(removed.exit_code, 0) << removed.err;
        EXPECT_EQ(removed.out, "Deleted physical backup files in '" + (archive / name).string() +
                                   "'.\nDeleted database records for repository '" + name +
                                   "'.\nRemoved repository '" + name + "' from configuration.\n");
        // For 'vault' this shows that unregistering also removed the secret; 'notes' had none from
        // the start.
        EXPECT_EQ(test::stored_secret(name), std::nullopt);
    }

    // Nothing of either repository is left anywhere.
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(archive)) {
        left.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"kivo.db", "kivo.lock"}));
    Result<Catalog> catalog = open_catalog(archive.string(), [](const std::string&) {});
    ASSERT_TRUE(catalog.ok()) << catalog.error();
    // Zero in all three tables means that sessions and file records went along with their
    // repositories and no orphaned rows remain.
    EXPECT_EQ(count_rows(*catalog, "repositories"), 0);
    EXPECT_EQ(count_rows(*catalog, "archives"), 0);
    EXPECT_EQ(count_rows(*catalog, "file_records"), 0);
    config = parse_config(test::read_text(config_file));
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_TRUE(config->repositories.empty());
    // Removing the last repository must leave the other settings in the configuration as they
    // were.
    EXPECT_EQ(config->target_dir, archive.string());
    // The repositories themselves are untouched.
    EXPECT_EQ(test::read_text(vault / ".env"), vault_files.at(".env"));
    EXPECT_TRUE(fs::exists(notes / "todo.txt"));
}

}  // namespace
}  // namespace kivo
