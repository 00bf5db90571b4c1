// The edges where the real binary must refuse rather than do harm: names the
// archive folder keeps for itself, a repository inside the archive folder, two
// writers at once, a registration that cannot finish, and catalog rows whose
// names would lead out of the archive folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "db/catalog_ops.h"
#include "platform/archive_lock.h"
#include "platform/fs.h"
#include "support/git_repo.h"
#include "support/kivo_home.h"
#include "support/name_rule_text.h"
#include "support/pty_session.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

// The expected refusal text comes from one shared helper, so a test only adds the prefix and the
// ending that the command puts around it.
std::string refusal(const std::string& name) {
    return test::name_refusal(name);
}

namespace fs = std::filesystem;

// Every entry below a folder with a digest of its content, to show that
// nothing changed. The lock file is left out: each holder writes its id there.
std::map<std::string, size_t> snapshot(const fs::path& folder) {
    // Keys are relative paths and a folder counts as 0, so an empty folder that appears or
    // vanishes still shows up as a missing or extra key.
    std::map<std::string, size_t> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().filename() == "kivo.lock") {
            continue;
        }
        // Digests are compared only within one test process, which is all std::hash promises.
        // Times are not recorded, so a file rewritten with the same bytes counts as unchanged.
        entries[fs::relative(entry.path(), folder).string()] =
            entry.is_regular_file() ? std::hash<std::string>{}(test::read_text(entry.path())) : 0;
    }
    return entries;
}

// Tests act through the real binary and then judge it from outside: exit code, exact output, a
// snapshot of the archive folder, the config text, and the catalog rows read in-process.
class Safety : public test::KivoHomeTest {
  protected:
    // The config starts with no repositories, so one that a test later finds there was put there
    // by a command. The single quotes make the path a TOML literal string, which is read without
    // escapes.
    void SetUp() override {
        fs::create_directories(archive());
        test::write_text(config_file(), "target_dir = '" + archive().string() +
                                            "'\nglobal_exclude = []\nrepositories = []\n");
    }

    // A git working tree with one local-only file.
    fs::path make_repo(const std::string& name) {
        // The name goes into the content of .env, so a file found in the archive or after a
        // restore tells which repository it came from.
        fs::path folder = m_temp / "src" / name;
        test::git_init(folder);
        test::write_text(folder / ".env", "KEY=" + name + "\n");
        // fs::canonical throws on a path that does not exist, so it has to come after the folder
        // is made.
        return fs::canonical(folder);
    }

    // A failed ASSERT leaves only this helper, not the test. Callers therefore wrap the call in
    // ASSERT_NO_FATAL_FAILURE, which stops the test as well.
    void register_plain(const std::string& name, const fs::path& path) {
        test::ProgramResult registered = kivo({"register", "-n", name, "-p", path.string()});
        ASSERT_EQ(registered.exit_code, 0) << registered.err;
    }

    // Reads the catalog through the library instead of a command, so it also returns rows that the
    // commands skip. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    std::vector<Repository> catalog_rows() {
        Result<Catalog> catalog = open_catalog(archive().string(), [](const std::string&) {});
        EXPECT_TRUE(catalog.ok()) << catalog.error();
        if (!catalog.ok())
            return {};
        Result<std::vector<Repository>> rows = list_repositories(*catalog);
        return rows.ok() ? rows.value() : std::vector<Repository>{};
    }
};

TEST_F(Safety, NamesTheArchiveFolderUsesItselfAreRefused) {
    // This folder is a good repository throughout, so the name is the only ground for refusing it.
    const fs::path repo = make_repo("repo");
    // One accepted registration comes first, so that the snapshot and the config text hold
    // something that a refused command could damage.
    ASSERT_NO_FATAL_FAILURE(register_plain("work", make_repo("work")));
    const auto before = snapshot(archive());
    const std::string config_before = test::read_text(config_file());
    // The odd capitals show that case does not matter, and "Com3.txt" that an extension does not
    // rescue a device name. Device names, "|" and a trailing dot are what Windows cannot use in
    // file names.
    for (const std::string name : {"kivo.db", "KIVO.DB-wal", "kivo.lock", ".tmp_kivo_backup_1_x",
                                   ".kivo-tmp-1-0", "nul", "Com3.txt", "a|b", "name."}) {
        SCOPED_TRACE(name);
        test::ProgramResult registered = kivo({"register", "-n", name, "-p", repo.string()});
        EXPECT_EQ(registered.exit_code, 1);
        EXPECT_EQ(registered.err, "Registration failed: " + refusal(name) + "\n");
        // Unregistering the same name gives a different answer: it is reported as a missing
        // registration, not as a breach of the name rule.
        test::ProgramResult removed = kivo({"unregister", "--repo", name});
        EXPECT_EQ(removed.exit_code, 1);
        EXPECT_EQ(removed.err,
                  "Unregistration failed: Repository '" + name + "' not registered in database\n");
    }
    // One comparison after the loop covers all eighteen commands, nine names tried twice each. It
    // proves that nothing changed, but a failure here does not say which name was at fault.
    EXPECT_EQ(snapshot(archive()), before);
    EXPECT_EQ(test::read_text(config_file()), config_before);
}

TEST_F(Safety, AFolderAtOrInsideTheArchiveFolderIsRefused) {
    // The inner folder really exists, so the refusal is about where it lies and not about a
    // missing path.
    fs::create_directories(archive() / "work" / "deeper");
    // The command is given the path as archive() spells it, but the message shows the resolved
    // one. The two differ where the temporary folder is reached through a symbolic link.
    const std::string canonical_archive = fs::canonical(archive()).string();
    struct Case {
        fs::path path;
        std::string err;
    };
    const Case cases[] = {
        {archive(), "Registration failed: Repository path '" + canonical_archive +
                        "' is the archive folder itself\n"},
        {archive() / "work" / "deeper",
         "Registration failed: Repository path '" + canonical_archive +
             "/work/deeper' lies inside the archive folder '" + canonical_archive + "'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        test::ProgramResult registered = kivo({"register", "-n", "inner", "-p", c.path.string()});
        EXPECT_EQ(registered.exit_code, 1);
        EXPECT_EQ(registered.err, c.err);
    }
    // The exit code alone would not show whether a row was added before the refusal.
    EXPECT_TRUE(catalog_rows().empty());
}

TEST_F(Safety, WritingCommandsRefuseWhileAnotherProcessHoldsTheArchiveFolder) {
    const fs::path work = make_repo("work");
    ASSERT_NO_FATAL_FAILURE(register_plain("work", work));
    // A finished backup gives restore and verify something to work on, so their refusals below can
    // only come from the lock.
    ASSERT_EQ(kivo({"run"}).exit_code, 0);
    const fs::path other = make_repo("other");
    const fs::path dest = m_temp / "restored";

    // The optional lets the test choose when to let go of the lock. The inner scope ends the
    // moved-from Result, which leaves this variable as the only owner.
    std::optional<ArchiveLock> held;
    {
        Result<ArchiveLock> lock = ArchiveLock::acquire(archive());
        ASSERT_TRUE(lock.ok()) << lock.error();
        held.emplace(std::move(lock).value());
    }
    // Taken after the backup and with the lock already held, so a difference can only come from
    // the refused commands.
    const auto before = snapshot(archive());
    const std::string config_before = test::read_text(config_file());
    // The test process itself is the holder, so its own id is expected in the message. The archive
    // folder is named here as configured, not in its resolved form.
    const std::string busy = "Another kivo process (pid " + std::to_string(process_id()) +
                             ") is working on the archive folder '" + archive().string() +
                             "'; try again when it has finished.\n";
    struct Case {
        std::vector<std::string> args;
        std::string prefix;
    };
    // The commands differ only in the prefix; the sentence about the lock is the same for each.
    // Verify is listed with --repair, since without it the command is expected to work further
    // down.
    const Case cases[] = {
        {{"run"}, "Backup failed: "},
        {{"run", "--repo", "work"}, "Backup failed: "},
        {{"register", "-n", "other", "-p", other.string()}, "Registration failed: "},
        {{"unregister", "--repo", "work"}, "Unregistration failed: "},
        {{"restore", "--repo", "work", "--dest", dest.string()}, "Restore failed: "},
        {{"verify", "--repair"}, "Verify failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        test::ProgramResult refused = kivo(c.args);
        EXPECT_EQ(refused.exit_code, 1);
        // Empty output shows that the refusal comes before the command reports any progress.
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, c.prefix + busy);
    }
    EXPECT_EQ(snapshot(archive()), before);
    EXPECT_EQ(test::read_text(config_file()), config_before);
    // The restore target lies outside the archive folder, so the snapshot does not cover it.
    EXPECT_FALSE(fs::exists(dest));

    // A holder whose id cannot be read is still named as another process.
    test::write_text(archive() / "kivo.lock", "not an id\n");
    // The lock is still held although the text in its file was replaced. That text only serves to
    // name the holder, so losing it drops the "(pid ...)" part and nothing else.
    test::ProgramResult unnamed = kivo({"run"});
    EXPECT_EQ(unnamed.exit_code, 1);
    EXPECT_EQ(unnamed.err,
              "Backup failed: Another kivo process is working on the archive folder '" +
                  archive().string() + "'; try again when it has finished.\n");

    // Reading needs no lock.
    test::ProgramResult status = kivo({"status"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_NE(status.out.find("Project    : work\n"), std::string::npos) << status.out;
    // With --repair this command was refused above under the same lock, so only the repair depends
    // on it.
    test::ProgramResult verified = kivo({"verify"});
    EXPECT_EQ(verified.exit_code, 0) << verified.err;

    // Once the lock is gone the same command succeeds, which shows that nothing but the lock stood
    // in its way.
    held.reset();
    test::ProgramResult ran = kivo({"run"});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
}

TEST_F(Safety, AKilledHolderLeavesNoStaleLock) {
    ASSERT_NO_FATAL_FAILURE(register_plain("work", make_repo("work")));
    // A kivo menu half-way through a registration holds the archive folder.
    test::PtyOptions options;
    // The menu must share the home folder of the later commands, or the two would work on
    // different archive folders and not meet at the lock.
    options.env["HOME"] = home().string();
    options.env["DBUS_SESSION_BUS_ADDRESS"] = test::unreachable_bus(m_temp.path());
    test::PtySession menu({test::kivo_binary()}, options);
    // Each key is sent only after its prompt has appeared. Enter alone then picks the first entry,
    // which is the registration.
    ASSERT_TRUE(menu.wait_for("Select menu")) << menu.output();
    menu.send("\r");  // 1. Register a Repository
    ASSERT_TRUE(menu.wait_for("Repository name: ")) << menu.output();

    // The prompt for the name is the sign that the menu already has the lock, before a name is
    // typed. Starting this run without waiting for the prompt would be a race.
    test::ProgramResult refused = kivo({"run"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "Backup failed: Another kivo process (pid " +
                               std::to_string(menu.pid()) + ") is working on the archive folder '" +
                               archive().string() + "'; try again when it has finished.\n");
    // The folder is absent after the refused run and filled after the last one, so the file
    // checked at the end comes from the run that followed the kill.
    EXPECT_FALSE(fs::exists(archive() / "work"));

    // SIGKILL cannot be caught, so no cleanup code of the menu runs and the lock has to end with
    // the process itself.
    menu.signal(SIGKILL);
    // Death by a signal is reported the way a shell does it: 128 + 9 = 137. Waiting also makes
    // sure that the holder is gone before the next run tries the lock.
    EXPECT_EQ(menu.wait_exit(), 128 + SIGKILL);
    test::ProgramResult ran = kivo({"run"});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(test::read_text(archive() / "work" / ".env"), "KEY=work\n");
}

// A server or a container has no keyring: no session bus, no Secret Service.
// The registration goes through and says how to give the password instead.
TEST_F(Safety, ARegistrationWithoutAKeyringRegistersAndWarns) {
    const fs::path vault = make_repo("vault");
    test::ProgramOptions options;
    // With the address unset, a D-Bus client may still find a bus through the socket in
    // XDG_RUNTIME_DIR or start one through DISPLAY, so all three ways are closed.
    options.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    options.env["XDG_RUNTIME_DIR"] = (m_temp / "runtime").string();  // no bus socket in it
    options.env["DISPLAY"] = std::nullopt;
    test::ProgramResult registered = test::run_kivo(
        home(),
        {"register", "-n", "vault", "-p", vault.string(), "--encrypt", "--password", "secret"},
        options);
    EXPECT_EQ(registered.exit_code, 0) << registered.err;
    EXPECT_EQ(registered.out, "Repository 'vault' successfully registered.\n");
    // The message is checked in two pieces because the reason between the parentheses depends on
    // the system.
    const std::string head =
        "Warning: The password of 'vault' was not stored, the OS keyring cannot be reached "
        "(Keyring init failed: ";
    const std::string tail =
        "); give it on each run with the KIVO_PASSWORD environment variable, --password-file or "
        "--password, or name a file holding it as the repository's password_file in kivo.toml.\n";
    EXPECT_TRUE(registered.err.starts_with(head)) << registered.err;
    EXPECT_TRUE(registered.err.ends_with(tail)) << registered.err;
    // A single newline means that the reason taken from the keyring did not break the warning into
    // several lines.
    EXPECT_EQ(std::count(registered.err.begin(), registered.err.end(), '\n'), 1);
    const std::vector<Repository> rows = catalog_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "vault");
    // Losing the password must not cost the repository its encrypt flag, here in the catalog or
    // below in the config.
    EXPECT_TRUE(rows[0].encrypt);
    Result<AppConfig> config = parse_config(test::read_text(config_file()));
    ASSERT_TRUE(config.ok()) << config.error();
    ASSERT_EQ(config->repositories.size(), 1u);
    EXPECT_TRUE(config->repositories[0].encrypt);

    // The password given with the run serves as the warning said.
    options.env["KIVO_PASSWORD"] = "secret";
    test::ProgramResult ran = test::run_kivo(home(), {"run"}, options);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    // The same options are used again, so the keyring is still out of reach and the variable is
    // the password's only source. The empty error output shows that the registration's warning is
    // not repeated.
    EXPECT_EQ(ran.err, "");
    const fs::path restored = m_temp / "restored";
    test::ProgramResult back =
        test::run_kivo(home(), {"restore", "-r", "vault", "-d", restored.string()}, options);
    EXPECT_EQ(back.exit_code, 0) << back.err;
    EXPECT_EQ(test::read_text(restored / ".env"), "KEY=vault\n");
}

TEST_F(Safety, CatalogRowsWithUnusableNamesAreSkippedEverywhere) {
    const fs::path work = make_repo("work");
    ASSERT_NO_FATAL_FAILURE(register_plain("work", work));
    // The bad row points at a real repository with a file to archive. If its name were followed,
    // that .env would land in the victim folder beside keep.txt.
    const fs::path victim_source = make_repo("victim-source");
    test::write_text(m_temp / "victim" / "keep.txt", "precious\n");
    {
        // The row is added through the library because `register` would refuse the name. The scope
        // closes the test's catalog before the binary opens it.
        Result<Catalog> catalog = open_catalog(archive().string(), [](const std::string&) {});
        ASSERT_TRUE(catalog.ok()) << catalog.error();
        ASSERT_TRUE(
            add_repository(*catalog, "../victim", victim_source.string(), false, true).ok());
    }
    const std::string warning = "Warning: Skipping the repository of '" + victim_source.string() +
                                "' in the catalog: " + refusal("../victim") + "\n";

    test::ProgramResult ran = kivo({"run"});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(ran.err, warning);  // once, though start-up and the run both list
    // The search also matches "victim-source", so neither the name nor the path of the skipped row
    // may appear in the normal output.
    EXPECT_EQ(ran.out.find("victim"), std::string::npos) << ran.out;
    EXPECT_EQ(test::read_text(m_temp / "victim" / "keep.txt"), "precious\n");
    EXPECT_FALSE(fs::exists(m_temp / "victim" / ".env"));
    Result<AppConfig> config = parse_config(test::read_text(config_file()));
    ASSERT_TRUE(config.ok()) << config.error();
    // The skipped row must not reach the config either, where only the good repository is
    // expected.
    ASSERT_EQ(config->repositories.size(), 1u);
    EXPECT_EQ(config->repositories[0].name, "work");

    test::ProgramResult status = kivo({"status"});
    EXPECT_EQ(status.exit_code, 0);
    EXPECT_EQ(status.err, warning);
    EXPECT_EQ(status.out.find("victim"), std::string::npos) << status.out;

    const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
        {{"run", "--repo", "../victim"},
         "Backup failed: Repository '../victim' not registered in database\n"},
        {{"restore", "--repo", "../victim", "--dest", (m_temp / "out").string()},
         "Restore failed: Repository '../victim' not registered in database\n"},
        {{"unregister", "--repo", "../victim"},
         "Unregistration failed: Repository '../victim' not registered in database\n"},
    };
    // Asking for the bad row by its exact name does not get around the skipping: the warning comes
    // first, then the answer for a name that is not registered.
    for (const auto& [args, failure] : refusals) {
        SCOPED_TRACE(args.front());
        test::ProgramResult refused = kivo(args);
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(refused.err, warning + failure);
    }
    EXPECT_EQ(test::read_text(m_temp / "victim" / "keep.txt"), "precious\n");
    // Both rows are still there, even after the attempt to unregister. An unusable row is passed
    // over, not deleted.
    EXPECT_EQ(catalog_rows().size(), 2u);
}

}  // namespace
}  // namespace kivo
