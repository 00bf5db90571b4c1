// Registration and removal as both front ends drive them, on real folders, a
// real catalog and a configuration file in a temporary home folder.
#include "app/registration.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/fake_frontend.h"
#include "archive/backup_fixture.h"
#include "config/config.h"
#include "db/catalog_ops.h"
#include "platform/fs.h"
#include "support/env_guard.h"

namespace kivo {
namespace {

// The base fixture supplies the folders and the catalog. HOME points into the test's folder, so
// the configuration file that registration writes and load_config reads is not the user's own.
class AppRegistration : public test::BackupFixture {
  protected:
    OpenArchive archive() { return {m_config, catalog()}; }

    std::vector<Repository> rows() {
        Result<std::vector<Repository>> listed = list_repositories(catalog());
        EXPECT_TRUE(listed.ok()) << listed.error();
        // A failed listing is recorded as a test failure and gives an empty list, so the caller
        // does not read a value that is not there.
        return listed ? *listed : std::vector<Repository>{};
    }

    AppConfig m_config{path_to_text(m_target), {}, {}};
    test::EnvGuard m_home{"HOME", (m_dir / "home").string()};
    // No password store can be reached.
    test::EnvGuard m_bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (m_dir / "no-bus").string()};
};

TEST_F(AppRegistration, TheRegistrationSaysWhatBecameOfThePassword) {
    struct Case {
        std::string name;
        bool encrypt;
        std::optional<std::string> password;
        PasswordKeeping keeping;
    };
    // A password given for an unencrypted repository is ignored, an encrypted one may be
    // registered without any, and one that the store cannot take is reported as Unreachable. None
    // of the three stops the registration.
    const Case cases[] = {
        {"plain", false, "ignored", PasswordKeeping::NotEncrypted},
        {"asked", true, std::nullopt, PasswordKeeping::NotGiven},
        {"unkept", true, "secret", PasswordKeeping::Unreachable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = m_dir / "src" / c.name;
        fs::create_directories(folder);
        Result<Registration> registered =
            register_folder(archive(), {c.name, folder.string(), c.encrypt, true, c.password});
        ASSERT_TRUE(registered.ok()) << registered.error();
        EXPECT_EQ(registered->name, c.name);
        // The registered path is the canonical one, so it is compared with the resolved folder.
        // The temporary folder may itself be reached through a symbolic link.
        EXPECT_EQ(registered->path, path_to_text(canonical_path(folder).value()));
        EXPECT_EQ(registered->password, c.keeping);
        // The error text is filled exactly when the store could not be reached. For "unkept" both
        // sides are false, for the other two both are true.
        EXPECT_EQ(registered->store_error.empty(), c.keeping != PasswordKeeping::Unreachable);
    }
    EXPECT_EQ(rows().size(), 3u);
    // Read back from the file, so this checks what was saved and not just the configuration in
    // memory.
    Result<AppConfig> saved = load_config();
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved->repositories.size(), 3u);
}

// The front end is asked with the sessions and the bytes of copies the
// removal would delete; only a yes deletes anything.
TEST_F(AppRegistration, ARemovalAsksFirstAndOnlyAYesDeletes) {
    test::write_text(m_source / ".kivo.ignore", "");
    test::write_text(m_source / "notes.txt", "four");
    Result<Registration> registered =
        register_folder(archive(), {"notes", m_source.string(), false, false, std::nullopt});
    ASSERT_TRUE(registered.ok()) << registered.error();
    const Repository repository = rows().front();
    // An assertion that fails inside backup_ok only leaves that helper. The wrapper makes it stop
    // this test too.
    ASSERT_NO_FATAL_FAILURE(backup_ok(repository));
    // New content of another length, so the second session needs a copy of its own. The copies are
    // then 4 and 8 bytes, and the empty .kivo.ignore adds nothing to the sum.
    test::write_text(m_source / "notes.txt", "eight!!!");
    ASSERT_NO_FATAL_FAILURE(backup_ok(repository));

    struct Case {
        const char* label;
        bool fail_terminal;
        bool confirm;
        RemovalStop stop;
    };
    // "yes" has to come last, since it deletes the repository that the other cases still need. In
    // the first case `confirm` is true as well, so a terminal error must win over the answer.
    const Case cases[] = {
        {"the terminal fails", true, true, RemovalStop::Question},
        {"no", false, false, RemovalStop::Declined},
        {"yes", false, true, RemovalStop::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::FakeFrontend frontend;
        frontend.fail_terminal = c.fail_terminal;
        frontend.confirm = c.confirm;
        RemovalReport report = remove_registration(archive(), writable(), repository, frontend);
        EXPECT_EQ(report.stop, c.stop);
        EXPECT_EQ(frontend.asked, std::vector<std::string>{"remove notes"});
        ASSERT_TRUE(frontend.removal_scope.has_value());
        EXPECT_EQ(frontend.removal_scope->sessions, 2u);
        EXPECT_EQ(frontend.removal_scope->bytes, std::optional<uint64_t>(4 + 8));
        // Every check below follows from this one value: either the folder, the records and the
        // configuration entry are all gone, or all of them are untouched.
        const bool removed = c.stop == RemovalStop::None;
        EXPECT_EQ(report.failure.ok(), removed) << report.failure.error();
        if (c.stop == RemovalStop::Declined) {
            // A "no" is carried as an error of the kind cancelled, so a caller can tell it from a
            // removal that went wrong.
            EXPECT_EQ(report.failure.kind(), ErrorKind::cancelled);
        }
        EXPECT_EQ(report.deleted_folder,
                  removed ? std::optional<fs::path>(m_target / "notes") : std::nullopt);
        EXPECT_EQ(report.records_deleted, removed);
        EXPECT_EQ(report.entry_removed, removed);
        EXPECT_EQ(fs::exists(m_target / "notes"), !removed);
        EXPECT_EQ(rows().size(), removed ? 0u : 1u);
        EXPECT_EQ(m_config.repositories.size(), removed ? 0u : 1u);
    }
}

}  // namespace
}  // namespace kivo
