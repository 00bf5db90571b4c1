// An archive folder with its catalog and a configuration, for tests that run
// the front ends' flows in process: real folders, a real catalog, a home
// folder and credential store of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/backups.h"
#include "app/fake_frontend.h"
#include "archive/archive_folder.h"
#include "config/config.h"
#include "db/catalog.h"
#include "db/catalog_ops.h"
#include "platform/text.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace kivo::test {

// A test fixture that sets up a working archive inside a temporary folder and runs real backups
// against it. `SetUp` creates the folders and opens the catalog, which the helpers depend on.
// `add` writes source files and registers them; the Repository it returns goes to `backup`, which
// runs once and returns the newest session from the catalog. The environment guards are members,
// so they are in place before `SetUp` opens anything.
class InProcessArchive : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(m_temp / "home");
        std::filesystem::create_directories(m_temp / "archive");
        Result<Catalog> opened = open_catalog(path_to_text(m_temp / "archive"), [](const std::string&) {});
        // A fatal failure here keeps googletest from running the test body, which would otherwise
        // dereference an empty m_catalog.
        ASSERT_TRUE(opened.ok()) << opened.error();
        m_catalog.emplace(std::move(opened).value());
    }

    // A registered repository of its own folder holding `files` (each with
    // its name as content).
    Repository add(const std::string& name, bool encrypt, const std::vector<std::string>& files,
                   bool one_way_sync = true) {
        const std::filesystem::path folder = m_temp / "src" / name;
        std::filesystem::create_directories(folder);
        for (const std::string& file : files) {
            // The file "a.txt" holds "a.txt" and a newline, so files of different names differ in
            // content.
            write_text(folder / file, file + "\n");
        }
        Result<int64_t> id =
            add_repository(catalog(), name, path_to_text(folder), encrypt, one_way_sync);
        EXPECT_TRUE(id.ok()) << id.error();
        // The configuration gets the same values as the catalog entry above; the two must agree.
        m_config.repositories.push_back({name, path_to_text(folder), encrypt, one_way_sync});
        Repository repository;
        // A failed expectation does not stop the function, so the id is read only if there is one.
        repository.id = id ? *id : 0;
        repository.name = name;
        repository.path = path_to_text(folder);
        repository.encrypt = encrypt;
        repository.one_way_sync = one_way_sync;
        return repository;
    }

    // One run of `repository`; its session.
    ArchiveSession backup(const Repository& repository,
                          const std::optional<std::string>& password = std::nullopt) {
        // Turns a backup that fails for one repository into a test failure with its error text.
        class Quiet : public BackupListener {
            void starting(const Repository&) override {}
            void ended(const Repository&, const Result<RepositoryBackup>& done) override {
                EXPECT_TRUE(done.ok()) << done.error();
            }
        } quiet;
        Result<WritableArchive> locked = WritableArchive::open(ArchiveFolder(m_temp / "archive"));
        EXPECT_TRUE(locked.ok()) << locked.error();
        FakeFrontend frontend;
        Result<BackupRunsOutcome> ran = run_backups(archive(), *locked, {repository},
                                                    {{password, std::nullopt}}, frontend, quiet);
        EXPECT_TRUE(ran.ok()) << ran.error();
        Result<std::optional<ArchiveSession>> latest = latest_archive_session(catalog(), repository.id);
        EXPECT_TRUE(latest.ok() && latest->has_value());
        return latest.ok() && latest->has_value() ? **latest : ArchiveSession{};
    }

    Catalog& catalog() { return *m_catalog; }
    OpenArchive archive() { return {m_config, catalog()}; }
    std::filesystem::path archive_path() const { return m_temp / "archive"; }

    // Must stay the first member: the ones below build their paths from it, and destruction in
    // reverse order removes it last, after the catalog.
    TempDir m_temp;
    EnvGuard m_home{"HOME", (m_temp / "home").string()};
    EnvGuard m_xdg{"XDG_CONFIG_HOME", (m_temp / "home" / ".config").string()};
    // No credential store answers, and no password comes from the environment.
    EnvGuard m_bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (m_temp / "no-bus").string()};
    EnvGuard m_password{"KIVO_PASSWORD", std::nullopt};
    AppConfig m_config{path_to_text(m_temp / "archive"), {}, {}};
    // Empty until `SetUp`, because the archive folder must exist first.
    std::optional<Catalog> m_catalog;
};

}  // namespace kivo::test
