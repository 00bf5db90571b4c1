// Registration, removal and the status report against a real catalog file, a
// real configuration file in a temporary home folder and the private keyring
// of scripts/with-keyring.
#include "main/repository_ops.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/fake_frontend.h"
#include "archive/repository_name.h"
#include "config/config.h"
#include "crypto/password_store.h"
#include "db/catalog_ops.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "support/env_guard.h"
#include "support/keyring.h"
#include "support/skip_on_windows.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

// The rule's refusal text for a name (the rule has its own tests), its wording
// taken from a name that always breaks the rule.
std::string refusal(const std::string& name) {
    // The probe name "/" breaks the rule, so the check returns an error. The text from the first
    // "': " onwards is kept, and the wanted name goes in front of it: for "a/b" the result is
    // "Invalid repository name 'a/b" followed by the kept "': " and the rule's wording. A change
    // to that wording therefore needs no edit here, but a change to the quote and colon does.
    const std::string text = check_repository_name_shape("/").error();
    return "Invalid repository name '" + name + text.substr(text.find("': "));
}

// The process in the given time zone (POSIX TZ text) for the life of the
// guard, so that local times are known.
class Zone {
  public:
    // TZ is set by the member initialiser, before the body runs. The C library takes up a changed
    // TZ for certain only on tzset, so the two steps cannot be swapped.
    explicit Zone(const char* tz) : m_tz(std::in_place, "TZ", tz) { reset_zone(); }
    // The variable has to be restored before the zone is read again. Left to ordinary member
    // destruction, m_tz would end after this body, and the process would keep the test's zone.
    ~Zone() {
        m_tz.reset();
        reset_zone();
    }

  private:
    static void reset_zone() {
#ifdef _WIN32
        ::_tzset();
#else
        ::tzset();
#endif
    }
    // Optional so that the destructor can end the guard early, ahead of reset_zone.
    std::optional<test::EnvGuard> m_tz;
};

// Makes `folder` the working folder for the life of the guard.
class CwdGuard {
  public:
    // The old folder is recorded in the initialiser list, before the body changes it. The
    // constructor throws if the folder cannot be entered, and then no destructor runs and nothing
    // needs undoing.
    explicit CwdGuard(const std::filesystem::path& folder)
        : m_old(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~CwdGuard() {
        // The overload with an error code does not throw for a failed change of folder, and an
        // exception leaving a destructor would end the whole test program.
        std::error_code ec;
        std::filesystem::current_path(m_old, ec);
    }

  private:
    std::filesystem::path m_old;
};

// Gives every test its own home, archive folder, catalog and saved configuration. The helpers run
// the operation under test and then let a test look at its result from separate sides: the printed
// text in m_out, the catalog through rows(), the configuration file through saved_names(), the
// configuration in memory through m_config, and the keyring through load_password.
class RepositoryOpsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Checked first, because the tests store and delete real keyring entries. A fatal failure
        // here ends SetUp, and GoogleTest then does not run the test body.
        ASSERT_NO_FATAL_FAILURE(test::require_private_keyring());
        // Has to come before save_config below: the configuration file is looked up under HOME,
        // and the tests expect it in the temporary folder.
        m_home.emplace("HOME", (m_temp / "home").string());
        m_archive = m_temp / "archive";
        Result<Catalog> opened = open_catalog(m_archive.string(), [](const std::string&) {});
        ASSERT_TRUE(opened.ok()) << opened.error();
        m_catalog.emplace(std::move(opened).value());
        m_config = default_config();
        m_config.target_dir = m_archive.string();
        // Saved once up front, so that a test can compare the file's text before and after a
        // refused operation.
        ASSERT_TRUE(save_config(m_config).ok());
        m_config_file = m_temp / "home" / ".kivo" / "kivo.toml";
        // Keyring entries are shared by the test programs that ctest runs in
        // parallel: their names are unique to the test and the process.
        m_key = std::string("kivo-test-") +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                std::to_string(process_id());
    }
    // Runs also when an assertion ended the test early, so an entry stored under m_key does not
    // outlive it. Tests that store under another name have to delete that entry themselves.
    void TearDown() override { delete_password(m_key); }

    // A folder to register, created under the temporary folder.
    std::filesystem::path folder(const std::string& name) {
        // An existing folder is no error for create_directories, so a test may ask for the same
        // name twice, as the one with the failed password store does.
        std::filesystem::path path = m_temp / "src" / name;
        std::filesystem::create_directories(path);
        return path;
    }

    // Hands the status back unchecked, for tests that expect a refusal; add() is the form for
    // set-up steps. The output is emptied first, so m_out afterwards holds the text of this one
    // call and a refusal can be checked to have printed nothing.
    Status register_repo(const std::string& name, const std::string& path, bool encrypt = false,
                         bool one_way_sync = true,
                         const std::optional<std::string>& password = std::nullopt) {
        m_out.str("");
        return register_repository(m_config, *m_catalog, name, path, encrypt, one_way_sync,
                                   password, m_out);
    }

    // Registers and expects success.
    void add(const std::string& name, const std::filesystem::path& path, bool encrypt = false,
             bool one_way_sync = true, const std::optional<std::string>& password = std::nullopt) {
        Status registered = register_repo(name, path.string(), encrypt, one_way_sync, password);
        // A fatal assertion leaves just this helper, not the test that called it. Callers
        // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would carry on without the
        // repository.
        ASSERT_TRUE(registered.ok()) << registered.error();
    }

    // Removes under the archive folder's lock, as the command and the menu do
    // (taken in the test's own folder, also when a test points target_dir
    // elsewhere).
    Status unregister_repo(const std::string& name) {
        m_out.str("");
        // The lock lives in this local, so it is held through the removal and given up on return.
        // That lets a test call this helper repeatedly.
        Result<WritableArchive> archive = WritableArchive::open(ArchiveFolder(m_archive));
        if (!archive) {
            // A lock that cannot be taken comes back like a failed removal, so the caller's check
            // of the status reports it too.
            return error(archive.error());
        }
        test::FakeFrontend frontend;
        return unregister_repository(m_config, *m_catalog, *archive, name, frontend, m_out).failure;
    }

    // Uses EXPECT because ASSERT needs a function returning void. After a failed listing the
    // result is empty, so a test that indexes into it should check the size first.
    std::vector<Repository> rows() {
        auto listed = list_repositories(*m_catalog);
        EXPECT_TRUE(listed.ok()) << listed.error();
        return listed.ok() ? listed.value() : std::vector<Repository>{};
    }

    // Loads the file again instead of looking at m_config, so it shows what reached the disk. The
    // two can differ: some tests change m_config without saving it.
    std::vector<std::string> saved_names() {
        auto loaded = load_config();
        EXPECT_TRUE(loaded.ok()) << loaded.error();
        std::vector<std::string> names;
        if (loaded) {
            for (const RepositoryConfig& entry : loaded->repositories) {
                names.push_back(entry.name);
            }
        }
        return names;
    }

    // Goes through the catalog's own connection, so a BEGIN sent here also covers later calls of
    // the catalog functions until the COMMIT. It can also bring about states the functions under
    // test would not produce.
    void sql(const std::string& statement) {
        Status done = m_catalog->connection().execute(statement);
        ASSERT_TRUE(done.ok()) << statement << ": " << done.error();
    }

    // Declared first and so destroyed last: the catalog is closed and HOME restored before the
    // temporary folder goes.
    test::TempDir m_temp;
    std::optional<test::EnvGuard> m_home;
    std::filesystem::path m_archive;
    std::filesystem::path m_config_file;
    std::optional<Catalog> m_catalog;
    // The operations under test change this object as well as the file, so tests check both. It is
    // passed by reference, and a refused registration has to leave its list of repositories as it
    // was.
    AppConfig m_config;
    std::ostringstream m_out;
    std::string m_key;
};

TEST_F(RepositoryOpsTest, RegisterStoresCanonicalPathInCatalogAndConfiguration) {
    KIVO_SKIP_ON_WINDOWS("the standard library cannot make symbolic links here");
    std::filesystem::path repo = folder("alpha");
    std::filesystem::create_directory_symlink(repo, m_temp / "link");
    CwdGuard cwd(m_temp.path());
    // The link has to be followed before ".." is applied. "link" leads to src/alpha, its parent is
    // src, and "alpha" below that is the folder itself. Dropping "link/.." as mere text would give
    // an "alpha" directly in the temporary folder, which does not exist.
    ASSERT_NO_FATAL_FAILURE(add("alpha", "link/../alpha/./", false, false));
    EXPECT_EQ(m_out.str(), "Repository 'alpha' successfully registered.\n");

    std::vector<Repository> catalog = rows();
    ASSERT_EQ(catalog.size(), 1u);
    EXPECT_EQ(catalog[0].name, "alpha");
    EXPECT_EQ(catalog[0].path, repo.string());
    EXPECT_FALSE(catalog[0].encrypt);
    EXPECT_FALSE(catalog[0].one_way_sync);

    auto loaded = load_config();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ASSERT_EQ(loaded->repositories.size(), 1u);
    EXPECT_EQ(loaded->repositories[0].name, "alpha");
    EXPECT_EQ(loaded->repositories[0].path, repo.string());
    EXPECT_FALSE(loaded->repositories[0].one_way_sync);
    // Saving a repository must not lose the settings that were already in the file.
    EXPECT_EQ(loaded->target_dir, m_archive.string());
    ASSERT_EQ(m_config.repositories.size(), 1u);
    EXPECT_EQ(m_config.repositories[0].path, repo.string());
}

TEST_F(RepositoryOpsTest, RegisteringAPathTwiceNamesTheHolder) {
    std::filesystem::path repo = folder("alpha");
    ASSERT_NO_FATAL_FAILURE(add("alpha", repo));
    const std::string before = test::read_text(m_config_file);
    CwdGuard cwd(m_temp / "src");
    // Different spellings of one folder, relative to src, the working folder here. They cover
    // trailing and doubled slashes, a detour through the parent and the absolute path, so a
    // comparison of the typed texts would miss them.
    std::vector<std::string> forms = {
        "alpha", "alpha/", "./alpha//", "../src/alpha", repo.string() + "/",
    };
#ifndef _WIN32  // the standard library cannot make symbolic links there
    std::filesystem::create_directory_symlink(repo, m_temp / "link");
    // A link to a link needs more than one step to reach the folder, so resolving a single level
    // would not find the holder.
    std::filesystem::create_symlink(m_temp / "link", m_temp / "link-to-link");
    forms.push_back((m_temp / "link").string());
    forms.push_back((m_temp / "link-to-link").string() + "/");
#endif
    for (const std::string& form : forms) {
        SCOPED_TRACE(form);
        // "beta" is a free name, so the path alone can cause the refusal.
        Status again = register_repo("beta", form);
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error(), "Repository path already registered under name 'alpha'");
        EXPECT_EQ(m_out.str(), "");
    }
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(m_config.repositories.size(), 1u);
    EXPECT_EQ(test::read_text(m_config_file), before);
}

TEST_F(RepositoryOpsTest, ATakenNameIsRefusedNamingTheRegisteredOne) {
    ASSERT_NO_FATAL_FAILURE(add("alpha", folder("alpha")));
    const std::string before = test::read_text(m_config_file);
    struct Case {
        std::string name;
        std::string error;
    };
    // An exact repeat and a difference in letter case get separate messages. Both quote the
    // registered spelling, and the second also quotes the typed one.
    const Case cases[] = {
        {"alpha", "Repository name 'alpha' is already registered"},
        {"ALPHA",
         "Repository name 'ALPHA' differs only in letter case from the registered 'alpha'"},
        {"Alpha",
         "Repository name 'Alpha' differs only in letter case from the registered 'alpha'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is a different one from alpha's, so the refusal comes from the name and not
        // from the path.
        Status taken = register_repo(c.name, folder("other").string(), true, true, "secret");
        ASSERT_FALSE(taken.ok());
        EXPECT_EQ(taken.error(), c.error);
        EXPECT_EQ(m_out.str(), "");
    }
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(m_config.repositories.size(), 1u);
    EXPECT_EQ(test::read_text(m_config_file), before);
}

TEST_F(RepositoryOpsTest, NamesBreakingTheRuleAreRefusedBeforeAnythingIsWritten) {
    ASSERT_NO_FATAL_FAILURE(add("alpha", folder("alpha")));
    const std::string before = test::read_text(m_config_file);
    std::filesystem::path repo = folder("fresh");
    // The list covers the empty name, the two dot names, both kinds of slash, a colon, two names
    // starting with "kivo." (kivo.db is the catalog file in the archive folder itself) and a
    // Windows device name with an extension.
    for (const std::string name :
         {"", ".", "..", "a/b", "a\\b", "c:", "kivo.db", "kivo.lock", "NUL.txt"}) {
        SCOPED_TRACE("name '" + name + "'");
        Status refused = register_repo(name, repo.string(), true, true, "secret");
        ASSERT_FALSE(refused.ok());
        // The same rule text is expected for each of these names; just the quoted name differs.
        EXPECT_EQ(refused.error(), refusal(name));
        EXPECT_EQ(m_out.str(), "");
    }
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(m_config.repositories.size(), 1u);
    EXPECT_EQ(test::read_text(m_config_file), before);
}

TEST_F(RepositoryOpsTest, PathsThatCannotBeResolvedAreQuotedAsTyped) {
    KIVO_SKIP_ON_WINDOWS("symbolic links and POSIX error texts");
    test::write_text(m_temp / "file", "not a folder");
    // The link exists but its target does not, so resolving it has to fail as for a missing
    // folder.
    std::filesystem::create_symlink(m_temp / "nowhere", m_temp / "dangling");
    CwdGuard cwd(m_temp.path());
    struct Case {
        std::string path;
        std::string cause;
    };
    // Each path fails for a reason of its own: a missing parent, an empty text, a link to nowhere,
    // a file used as a folder, and a single name of 300 characters where common Linux file systems
    // allow 255 bytes. The message carries the system's text and number for it.
    const Case cases[] = {
        {"missing/repo", "No such file or directory (os error 2)"},
        {"", "No such file or directory (os error 2)"},
        {"dangling", "No such file or directory (os error 2)"},
        {"file/inner", "Not a directory (os error 20)"},
        {std::string(300, 'n'), "File name too long (os error 36)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Status refused = register_repo("alpha", c.path);
        ASSERT_FALSE(refused.ok());
        // No resolved path exists in these cases, so the message can quote just the typed text,
        // including the empty one.
        EXPECT_EQ(refused.error(), "Invalid absolute path '" + c.path + "': " + c.cause);
    }
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(saved_names().empty());
}

TEST_F(RepositoryOpsTest, APathThatIsAFileIsRefused) {
    test::write_text(m_temp / "notes.txt", "not a folder");
    // This path does resolve, so the refusal quotes the canonical form. The expected text is built
    // the same way because the temporary folder may itself be reached through a link.
    const std::string canonical = std::filesystem::canonical(m_temp / "notes.txt").string();
    Status refused = register_repo("alpha", (m_temp / "notes.txt").string());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Repository path '" + canonical + "' is not a folder");
    EXPECT_EQ(m_out.str(), "");
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(saved_names().empty());
}

TEST_F(RepositoryOpsTest, PasswordLinesDependOnEncryptionAndPassword) {
    struct Case {
        bool encrypt;
        std::optional<std::string> password;
        std::string out;
        std::optional<std::string> stored;
    };
    // The four combinations of encryption and password. A password given without encryption is
    // neither stored nor mentioned, and encryption without a password is a warning, not a refusal.
    // The non-ASCII password also shows that the text survives the way into the keyring and back.
    const Case cases[] = {
        {true, "pässwörd",
         "Encryption password successfully stored in OS Keyring.\nRepository '{}' successfully "
         "registered.\n",
         "pässwörd"},
        {true, std::nullopt,
         "Warning: AES-256 encryption is enabled, but no keyring password was saved.\nRepository "
         "'{}' successfully registered.\n",
         std::nullopt},
        {false, "ignored", "Repository '{}' successfully registered.\n", std::nullopt},
        {false, std::nullopt, "Repository '{}' successfully registered.\n", std::nullopt},
    };
    int index = 0;
    for (const Case& c : cases) {
        // The repository name is also the name of the keyring entry, so it is built from m_key to
        // stay unique among parallel test programs.
        std::string name = m_key + "-" + std::to_string(index);
        SCOPED_TRACE(name);
        // The index grows here, after the name was built from it, so name and folder carry the
        // same number: "-0" goes with "repo0".
        ASSERT_NO_FATAL_FAILURE(
            add(name, folder("repo" + std::to_string(index++)), c.encrypt, true, c.password));
        std::string expected = c.out;
        expected.replace(expected.find("{}"), 2, name);
        EXPECT_EQ(m_out.str(), expected);
        EXPECT_EQ(load_password(name), c.stored);
        // TearDown deletes the entry named m_key alone, not those with a number added.
        delete_password(name);
    }
}

TEST_F(RepositoryOpsTest, AFailedPasswordStoreLeavesNothingBehind) {
    const std::string before = test::read_text(m_config_file);
    // The limit counts bytes of UTF-16, two for each "p": 1281 letters make 2562 bytes, the
    // shortest such password over 2560, while 1280 would fit exactly.
    Status failed =
        register_repo(m_key, folder("alpha").string(), true, true, std::string(1281, 'p'));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(),
              "Keyring save failed: Value of 'password encoded as UTF-16' is longer than the "
              "platform limit of 2560 chars");
    EXPECT_EQ(m_out.str(), "");
    // Neither the catalog nor the configuration may keep the repository when its password could
    // not be stored. A row left behind would hold both the name and the path, and the second
    // attempt below would be refused.
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(m_config.repositories.empty());
    EXPECT_EQ(test::read_text(m_config_file), before);
    EXPECT_EQ(load_password(m_key), std::nullopt);
    // Nothing stands in the way of a second attempt.
    ASSERT_NO_FATAL_FAILURE(add(m_key, folder("alpha"), true, true, "secret"));
    EXPECT_EQ(load_password(m_key), "secret");
}

TEST_F(RepositoryOpsTest, AFailedConfigurationSaveLeavesNothingBehind) {
    // A file where the configuration folder should be.
    std::filesystem::remove_all(m_temp / "home" / ".kivo");
    // SetUp has already made a folder of this name, hence the removal above. With a plain file in
    // its place the folder cannot be created and the save fails, even for root.
    test::write_text(m_temp / "home" / ".kivo", "in the way");
    Status failed = register_repo(m_key, folder("alpha").string(), true, true, "secret");
    ASSERT_FALSE(failed.ok());
    // Compares the start of the message alone, since the rest comes from the operating system and
    // may vary.
    EXPECT_EQ(failed.error().rfind("Failed to create config directory: ", 0), 0u) << failed.error();
    EXPECT_EQ(m_out.str(), "");
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(m_config.repositories.empty());
    // Here the password itself was acceptable, so this shows that a later failure leaves no
    // keyring entry without a repository.
    EXPECT_EQ(load_password(m_key), std::nullopt);
}

TEST_F(RepositoryOpsTest, FoldersAtOrInsideTheArchiveFolderAreRefused) {
    std::filesystem::create_directories(m_archive / "inner" / "deeper");
    // The messages quote resolved paths, so the expected texts start from the canonical archive
    // folder and not from m_archive, which may contain a link.
    const std::filesystem::path archive_path = canonical_path(m_archive).value();
    const std::string archive = path_to_text(archive_path);
    const auto inside = [&](const std::filesystem::path& canonical) {
        return "Repository path '" + path_to_text(canonical) +
               "' lies inside the archive folder '" + archive + "'";
    };
    struct Case {
        std::filesystem::path path;
        std::string error;
    };
    // "inner/.." is the archive folder once resolved, so it gets the message for the folder itself
    // and not the one for a folder inside it.
    std::vector<Case> cases = {
        {m_archive, "Repository path '" + archive + "' is the archive folder itself"},
        {m_archive / "inner" / "..",
         "Repository path '" + archive + "' is the archive folder itself"},
        {m_archive / "inner", inside(archive_path / "inner")},
    };
#ifndef _WIN32
    // Two cases that cannot be made under Wine, which resolves no name past
    // 260 characters and gets no symbolic links from the standard library
    // (path_below's own test checks the two path forms of Windows). Past 260
    // characters below a short archive folder:
    std::filesystem::path deep = m_archive;
    // Four names of 70 characters with their separators add 284 characters below the archive
    // folder, which passes 260, while each single name stays short enough for the file system.
    for (char letter : {'a', 'b', 'c', 'd'}) {
        deep /= std::string(70, letter);
    }
    ASSERT_TRUE(make_folders(deep).ok());
    cases.push_back({deep, inside(canonical_path(deep).value())});
    // Through a link:
    std::filesystem::create_directory_symlink(m_archive / "inner", m_temp / "via-link");
    // The typed path lies outside the archive folder and just its resolved form lies inside, so
    // the check has to work on the resolved one.
    cases.push_back({m_temp / "via-link" / "deeper", inside(archive_path / "inner" / "deeper")});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        Status refused = register_repo("alpha", c.path.string());
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), c.error);
    }
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(saved_names().empty());
    // Compared by component: a sibling whose name merely starts alike is fine.
    std::filesystem::create_directories(m_temp / "archive-sibling");
    ASSERT_NO_FATAL_FAILURE(add("alpha", m_temp / "archive-sibling"));
}

TEST_F(RepositoryOpsTest, UnregisterRemovesFolderRowsPasswordAndEntry) {
    ASSERT_NO_FATAL_FAILURE(add(m_key, folder("alpha"), true, true, "secret"));
    ASSERT_NO_FATAL_FAILURE(add("beta", folder("beta")));
    // The listing follows the order of registration, as the status test further down also expects,
    // so the first row is the encrypted repository and not "beta".
    int64_t id = rows()[0].id;
    auto session = create_archive_session(*m_catalog, id, 1, 5, std::nullopt);
    ASSERT_TRUE(session.ok()) << session.error();
    // One session with one file record gives the removal something to delete in the dependent
    // tables, which are looked at again below.
    ASSERT_TRUE(
        insert_file_record(*m_catalog, *session, "a.txt", 5, 0, std::string(64, '0'), {}, {}).ok());
    test::write_text(m_archive / m_key / "sub" / "a.txt", "hello");
    test::write_text(m_archive / "beta" / "b.txt", "kept");

    Status removed = unregister_repo(m_key);
    ASSERT_TRUE(removed.ok()) << removed.error();
    std::filesystem::path own = m_archive / m_key;
    // The lines follow the order of the work: files, then catalog, then configuration. The files
    // come first because a failure there has to leave the rest in place.
    EXPECT_EQ(m_out.str(), "Deleted physical backup files in '" + own.string() +
                               "'.\nDeleted database records for repository '" + m_key +
                               "'.\nRemoved repository '" + m_key + "' from configuration.\n");
    EXPECT_FALSE(std::filesystem::exists(own));
    EXPECT_EQ(test::read_text(m_archive / "beta" / "b.txt"), "kept");
    EXPECT_TRUE(std::filesystem::exists(m_archive / "kivo.db"));
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].name, "beta");
    // Asks with the old id, as the repository's row is gone. A session or file record left behind
    // would not show in rows(), so both are looked up directly.
    auto latest = latest_archive_session(*m_catalog, id);
    ASSERT_TRUE(latest.ok()) << latest.error();
    EXPECT_EQ(*latest, std::nullopt);
    auto records = list_file_records(*m_catalog, *session);
    ASSERT_TRUE(records.ok()) << records.error();
    EXPECT_TRUE(records->empty());
    EXPECT_EQ(load_password(m_key), std::nullopt);
    EXPECT_EQ(saved_names(), std::vector<std::string>{"beta"});
    ASSERT_EQ(m_config.repositories.size(), 1u);
}

TEST_F(RepositoryOpsTest, UnregisterGivesTheCatalogsFreedPagesBack) {
    ASSERT_NO_FATAL_FAILURE(add("alpha", folder("alpha")));
    auto session = create_archive_session(*m_catalog, rows()[0].id, 1, 5, std::nullopt);
    ASSERT_TRUE(session.ok()) << session.error();
    // One transaction around all the inserts. Without it SQLite would commit each of the 4000 rows
    // separately, which is far slower.
    sql("BEGIN");
    for (int i = 0; i < 4000; ++i) {
        // About 210 characters a path, so 4000 rows hold over 800,000 characters in their paths
        // alone. That dwarfs an almost empty catalog and makes the comparison by a tenth
        // dependable.
        std::string path = "folder/" + std::string(200, 'x') + std::to_string(i);
        ASSERT_TRUE(
            insert_file_record(*m_catalog, *session, path, 5, 0, std::string(64, '0'), {}, {})
                .ok());
    }
    sql("COMMIT");
    const auto filled = std::filesystem::file_size(m_archive / "kivo.db");

    ASSERT_TRUE(unregister_repo("alpha").ok());
    // SQLite keeps the pages of deleted rows in the file for later use unless it is told to give
    // them back, so deleting the rows alone would not shrink it.
    EXPECT_LT(std::filesystem::file_size(m_archive / "kivo.db"), filled / 10);
}

TEST_F(RepositoryOpsTest, UnregisterWithoutArchiveFolderPrintsNoFolderLine) {
    ASSERT_NO_FATAL_FAILURE(add("alpha", folder("alpha")));
    // A second configuration entry with the same name goes too.
    m_config.repositories.push_back({"alpha", "/elsewhere", false, true});
    Status removed = unregister_repo("alpha");
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(m_out.str(),
              "Deleted database records for repository 'alpha'.\n"
              "Removed repository 'alpha' from configuration.\n");
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(saved_names().empty());
    EXPECT_TRUE(m_config.repositories.empty());
}

TEST_F(RepositoryOpsTest, UnregisterOfAnUnknownNameChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(add("alpha", folder("alpha")));
    test::write_text(m_archive / "alpha" / "a.txt", "kept");
    const std::string before = test::read_text(m_config_file);
    // The name has to match exactly. "ALPHA" would count as taken when registering, but it must
    // not remove "alpha", and neither must the form with a trailing space.
    for (const std::string name : {"nope", "ALPHA", "alpha ", ""}) {
        SCOPED_TRACE("name '" + name + "'");
        Status removed = unregister_repo(name);
        ASSERT_FALSE(removed.ok());
        EXPECT_EQ(removed.error(), "Repository '" + name + "' not registered in database");
        EXPECT_EQ(m_out.str(), "");
    }
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(test::read_text(m_archive / "alpha" / "a.txt"), "kept");
    EXPECT_EQ(test::read_text(m_config_file), before);
}

TEST_F(RepositoryOpsTest, AFolderThatCannotBeDeletedKeepsEverythingElse) {
    KIVO_SKIP_ON_WINDOWS("there is no /proc");
    // Entries of /proc cannot be unlinked, not even by root: with /proc/self as
    // the archive folder, the repository "fdinfo" has a folder that stays.
    ASSERT_NO_FATAL_FAILURE(add("fdinfo", folder("fdinfo"), true, true, "secret"));
    const std::string before = test::read_text(m_config_file);
    // Changed in memory alone and after registering, so the file still equals the text read
    // before. The lock is taken in m_archive, as nothing could be created under /proc.
    m_config.target_dir = "/proc/self";

    Status removed = unregister_repo("fdinfo");
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error(),
              "Failed to delete backup files in '/proc/self/fdinfo': Operation not permitted (os "
              "error 1)");
    EXPECT_EQ(m_out.str(), "");
    // With the row, the password and the configuration entry all still there, the repository stays
    // registered and its removal can be tried again.
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(load_password("fdinfo"), "secret");
    EXPECT_EQ(m_config.repositories.size(), 1u);
    EXPECT_EQ(test::read_text(m_config_file), before);
    // The name had to match an entry of /proc/self, so it is not m_key and TearDown would leave it
    // in the keyring.
    delete_password("fdinfo");
}

TEST_F(RepositoryOpsTest, DeletionNeverReachesBeyondTheOwnFolder) {
    // Rows that break the name rule, as an older catalog might hold them.
    test::write_text(m_archive / "data" / "mine.txt", "lower");
    test::write_text(m_archive / "Data" / "theirs.txt", "upper");
    test::write_text(m_archive / "sub" / "inner" / "f.txt", "nested");
    test::write_text(m_temp / "outside.txt", "outside");
    // Two names that fold to one folder: the rows go, the folders stay.
    ASSERT_TRUE(add_repository(*m_catalog, "data", "/src/a", false, true).ok());
    ASSERT_TRUE(add_repository(*m_catalog, "Data", "/src/b", false, true).ok());
    Status removed = unregister_repo("data");
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(m_out.str(),
              "Deleted database records for repository 'data'.\n"
              "Removed repository 'data' from configuration.\n");

    // A row whose name is no plain folder name is never used, not even to remove it.
    for (const std::string name : {"..", ".", "", "sub/inner", "kivo.db"}) {
        SCOPED_TRACE("name '" + name + "'");
        // Clears the row of the previous round, and in the first round the remaining "Data", so
        // the count of one below means that the refused row is still there.
        sql("DELETE FROM repositories");
        ASSERT_TRUE(add_repository(*m_catalog, name, "/src/a", false, true).ok());
        Status refused = unregister_repo(name);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "Repository '" + name + "' not registered in database");
        EXPECT_EQ(m_out.str(), "");
        EXPECT_EQ(rows().size(), 1u);
    }
    EXPECT_EQ(test::read_text(m_archive / "data" / "mine.txt"), "lower");
    EXPECT_EQ(test::read_text(m_archive / "Data" / "theirs.txt"), "upper");
    EXPECT_EQ(test::read_text(m_archive / "sub" / "inner" / "f.txt"), "nested");
    EXPECT_EQ(test::read_text(m_temp / "outside.txt"), "outside");
    EXPECT_TRUE(std::filesystem::exists(m_archive / "kivo.db"));
}

TEST_F(RepositoryOpsTest, StatusWithoutRepositoriesIsOneLine) {
    ASSERT_TRUE(print_status({m_config, *m_catalog}, m_out).ok());
    EXPECT_EQ(m_out.str(), "No repositories registered yet.\n");
}

TEST_F(RepositoryOpsTest, StatusShowsEveryRepositoryWithItsLatestBackup) {
    // Has no session below and so shows "Never". It is also the one encrypted repository and the
    // one without one-way sync, which covers both values of these lines.
    ASSERT_NO_FATAL_FAILURE(add("never", folder("never"), true, false));
    ASSERT_NO_FATAL_FAILURE(add("east", folder("east")));
    ASSERT_NO_FATAL_FAILURE(add("utc", folder("utc")));
    ASSERT_NO_FATAL_FAILURE(add("odd", folder("odd")));
    std::vector<Repository> repos = rows();
    ASSERT_EQ(repos.size(), 4u);
    // Two sessions for "east": the newer one (higher id) counts.
    for (int repo : {1, 1, 2, 3}) {
        ASSERT_TRUE(create_archive_session(*m_catalog, repos[repo].id, 0, 0, {}).ok());
    }
    sql("UPDATE archives SET timestamp = '2023-01-01T00:00:00+01:00' WHERE id = 1");
    sql("UPDATE archives SET timestamp = '2024-03-05T14:07:09.123456+02:00' WHERE id = 2");
    sql("UPDATE archives SET timestamp = '2024-03-05 12:07:09.5Z' WHERE id = 3");
    sql("UPDATE archives SET timestamp = 'yesterday' WHERE id = 4");
    // Three hours west of UTC: the status shows each text in its own offset.
    Zone zone("XYZ+03");
    for (ReportColour colour : {ReportColour::On, ReportColour::Off}) {
        const bool on = colour == ReportColour::On;
        SCOPED_TRACE(on ? "colour" : "plain");
        // Colour goes around the heading and the project names and nowhere else. With colour off
        // no escape sequence may appear, so both rounds share one expected text.
        auto cyan = [&](const std::string& text) {
            return on ? "\x1b[1;36m" + text + "\x1b[0m" : text;
        };
        auto block = [&](const std::string& name, bool encrypt, const std::string& mode,
                         const std::string& last) {
            return "  Project    : " + cyan(name) +
                   "\n  Path       : " + (m_temp / "src" / name).string() +
                   "\n  Encrypted  : " + (encrypt ? "true" : "false") + "\n  Mode       : " + mode +
                   "\n  Last Backup: " + last + "\n\n";
        };
        m_out.str("");
        ASSERT_TRUE(print_status({m_config, *m_catalog}, m_out, colour).ok());
        EXPECT_EQ(m_out.str(),
                  cyan("Registered Repositories Status") + "\n\n" +
                      block("never", true, "Snapshot", "Never") +
                      block("east", false, "One-way Sync", "2024-03-05T14:07:09+02:00") +
                      block("utc", false, "One-way Sync", "2024-03-05T12:07:09+00:00") +
                      block("odd", false, "One-way Sync", "yesterday"));
    }
}

TEST_F(RepositoryOpsTest, StatusLeavesOutRowsWhoseNamesBreakTheRule) {
    ASSERT_TRUE(add_repository(*m_catalog, "../victim", "/src/a", false, true).ok());
    ASSERT_TRUE(add_repository(*m_catalog, "fine", "/src/b", false, true).ok());
    ASSERT_TRUE(print_status({m_config, *m_catalog}, m_out).ok());
    // Searches for a part of the name, so the row may not turn up in any form. The check after it
    // shows that leaving out one row does not end the report.
    EXPECT_EQ(m_out.str().find("victim"), std::string::npos) << m_out.str();
    EXPECT_NE(m_out.str().find("  Path       : /src/b\n"), std::string::npos) << m_out.str();
}

TEST_F(RepositoryOpsTest, StatusStopsAtACatalogFailure) {
    ASSERT_NO_FATAL_FAILURE(add("alpha", folder("alpha")));
    // The repositories table stays, so the listing still succeeds and the failure comes from
    // looking up the latest session.
    sql("DROP TABLE file_records");
    sql("DROP TABLE archives");
    m_out.str("");
    Status status = print_status({m_config, *m_catalog}, m_out, ReportColour::On);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "Failed to prepare query: no such table: archives");
    // The heading is written before the first lookup, so it stays in the output although the
    // report fails.
    EXPECT_EQ(m_out.str(), "\x1b[1;36mRegistered Repositories Status\x1b[0m\n\n");
}

// The "Last Backup" line for each stored text: RFC 3339 re-written without the
// fraction in the offset the text carries (never the machine's), "Z" as
// +00:00; anything else as stored.
TEST_F(RepositoryOpsTest, StatusShowsTheStoredTimeInItsOwnOffset) {
    ASSERT_NO_FATAL_FAILURE(add("alpha", folder("alpha")));
    ASSERT_TRUE(create_archive_session(*m_catalog, rows()[0].id, 0, 0, {}).ok());
    Zone zone("XYZ+03");
    struct Case {
        std::string stored;
        std::string shown;
    };
    // Seconds are cut and not rounded, "-00:00" becomes "+00:00", and lower-case "t" and "z" or a
    // space between date and time are accepted. Second 60 passes as a leap second. The 29th of
    // February passes in 2024 and not in 2023, so the calendar is checked and not just the digits.
    const Case cases[] = {
        {"2024-03-05T14:07:09+02:00", "2024-03-05T14:07:09+02:00"},
        {"2024-03-05T14:07:09.123456789+02:00", "2024-03-05T14:07:09+02:00"},
        {"2024-03-05T14:07:09.5Z", "2024-03-05T14:07:09+00:00"},
        {"2024-03-05T14:07:09z", "2024-03-05T14:07:09+00:00"},
        {"2024-03-05T23:30:00-08:00", "2024-03-05T23:30:00-08:00"},
        {"2024-03-05T14:07:09.1-05:30", "2024-03-05T14:07:09-05:30"},
        {"2024-03-05T14:07:09-00:00", "2024-03-05T14:07:09+00:00"},
        {"2024-03-05 14:07:09+01:00", "2024-03-05T14:07:09+01:00"},
        {"2024-03-05t14:07:09Z", "2024-03-05T14:07:09+00:00"},
        {"2024-02-29T23:59:60+00:00", "2024-02-29T23:59:60+00:00"},
        // Not RFC 3339: shown as stored.
        {"yesterday", "yesterday"},
        {"2023-02-29T10:00:00Z", "2023-02-29T10:00:00Z"},
        {"2024-13-01T10:00:00Z", "2024-13-01T10:00:00Z"},
        {"2024-03-05T24:00:00Z", "2024-03-05T24:00:00Z"},
        {"2024-03-05T14:07:09", "2024-03-05T14:07:09"},
        {"2024-03-05T14:07:09.+02:00", "2024-03-05T14:07:09.+02:00"},
        {"2024-03-05T14:07:09+0200", "2024-03-05T14:07:09+0200"},
        {"2024-03-05T14:07:09+24:00", "2024-03-05T14:07:09+24:00"},
        {"2024-03-05T14:07:09+02:00 ", "2024-03-05T14:07:09+02:00 "},
        {"2024-03-05_14:07:09Z", "2024-03-05_14:07:09Z"},
        {"24-03-05T14:07:09Z", "24-03-05T14:07:09Z"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Needs no WHERE because the catalog holds a single session. The stored texts contain no
        // quote, so they can be put into the statement as they are.
        ASSERT_NO_FATAL_FAILURE(sql("UPDATE archives SET timestamp = '" + c.stored + "'"));
        m_out.str("");
        ASSERT_TRUE(print_status({m_config, *m_catalog}, m_out, ReportColour::Off).ok());
        // The line break in front and the empty line behind pin down the whole line. The text with
        // a trailing space and the empty one would otherwise match a wrong output too.
        EXPECT_NE(m_out.str().find("\n  Last Backup: " + c.shown + "\n\n"), std::string::npos)
            << m_out.str();
    }
}

}  // namespace
}  // namespace kivo
