// A repository folder, an archive folder and a real catalog in a temporary
// folder, for the backup and restore tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_folder.h"
#include "archive/backup.h"
#include "archive/backup_plan.h"
#include "crypto/primitives.h"
#include "db/catalog.h"
#include "db/catalog_ops.h"
#include "db/sqlite.h"
#include "platform/text.h"
#include "support/temp_dir.h"

namespace kivo::test {

namespace fs = std::filesystem;

// SHA-256 of a file's bytes as lowercase hex.
inline std::string file_sha256(const fs::path& path) {
    // The whole file is read into memory and hashed as it lies on disk, so the digest equals a
    // record's hash for a plain copy, which holds the source bytes unchanged.
    return to_hex(sha256(read_text(path)));
}

// A fixed modification time, whole seconds since 1970.
inline void set_mtime(const fs::path& path, int64_t unix_seconds) {
    // The file clock may count from another epoch than 1970, so the seconds first become a
    // system-clock time and are then converted. Passing them straight to the file clock would set
    // a different date on some platforms.
    auto since_epoch = std::chrono::seconds(unix_seconds);
    fs::last_write_time(path,
                        std::chrono::file_clock::from_sys(std::chrono::sys_seconds(since_epoch)));
}

// Every entry name below `folder`, relative and with '/', sorted.
inline std::vector<std::string> tree_of(const fs::path& folder) {
    // A missing folder yields an empty list instead of a failure, and an error part-way ends the
    // list there. A link to a folder is listed by its own name but not entered, which is the
    // iterator's default.
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().lexically_relative(folder).generic_string());
    }
    // Directory iteration has no defined order; sorting lets tests compare the result with a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets its own folders and catalog. SetUp creates the source folder and opens the
// catalog at the archive folder; a test then writes files, registers the repository, and runs
// backups through the helpers below.
class BackupFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(m_source);
        Result<Catalog> opened = open_catalog(path_to_text(m_target), [](const std::string&) {});
        ASSERT_TRUE(opened.ok()) << opened.error();
        m_catalog.emplace(std::move(opened).value());
    }

    // Starts over with an empty repository folder and a new catalog.
    void reset() {
        // The catalog is closed before its folder is deleted; otherwise the open connection would
        // refer to a removed database, and on Windows the deletion itself could fail. Other
        // entries under m_dir, such as a restore's output folder, survive a reset.
        m_catalog.reset();
        fs::remove_all(m_source);
        fs::remove_all(m_target);
        m_warnings.clear();
        SetUp();
    }

    // Valid once SetUp has succeeded. The reference dangles after reset, which replaces the
    // catalog.
    Catalog& catalog() { return *m_catalog; }

    // The archive folder as the engine takes it, and the same under its lock
    // for a run, as start-up hands them over.
    ArchiveFolder archive_folder() const { return ArchiveFolder(m_target); }
    static WritableArchive writable(const fs::path& folder) {
        Result<WritableArchive> locked = WritableArchive::open(ArchiveFolder(folder));
        EXPECT_TRUE(locked.ok()) << locked.error();
        return std::move(locked).value();
    }
    WritableArchive writable() const { return writable(m_target); }

    // Registers the repository folder and yields its row.
    Repository add_repository(const std::string& name, bool encrypt, bool one_way_sync) {
        // The qualification is needed: this member hides the free function of the same name. The
        // row is then built by hand from the arguments instead of being read back, so a new field
        // of Repository has to be filled here too.
        Result<int64_t> id =
            kivo::add_repository(catalog(), name, path_to_text(m_source), encrypt, one_way_sync);
        EXPECT_TRUE(id.ok()) << id.error();
        Repository repository;
        repository.id = id ? *id : 0;
        repository.name = name;
        repository.path = path_to_text(m_source);
        repository.encrypt = encrypt;
        repository.one_way_sync = one_way_sync;
        return repository;
    }

    // The archive is opened anew for each run and held by a temporary, so nothing keeps it locked
    // between two backups of one test. Warnings add up in m_warnings over several runs until reset
    // clears them.
    Result<BackupSummary> backup(const Repository& repository,
                                 const std::optional<std::string>& password = std::nullopt,
                                 const std::vector<std::string>& global_exclude = {}) {
        return run_backup(repository, writable(), global_exclude, catalog(), password,
                          [this](const std::string& line) { m_warnings.push_back(line); });
    }

    // Runs a backup that must succeed.
    void backup_ok(const Repository& repository,
                   const std::optional<std::string>& password = std::nullopt) {
        Result<BackupSummary> result = backup(repository, password);
        // A failing ASSERT leaves just this helper, not the calling test, which goes on with its
        // next line.
        ASSERT_TRUE(result.ok()) << result.error();
    }

    // Runs a backup that must succeed and yields its summary.
    BackupSummary backup_summarized(const Repository& repository,
                                    const std::optional<std::string>& password = std::nullopt) {
        Result<BackupSummary> result = backup(repository, password);
        EXPECT_TRUE(result.ok()) << result.error();
        return result ? *result : BackupSummary{};
    }

    // What a dry run plans for each file, by relative path.
    std::map<std::string, PlannedState> planned_states(const Repository& repository) {
        Result<BackupPlan> plan =
            plan_backup(repository, archive_folder(), {}, catalog(), [](const std::string&) {});
        EXPECT_TRUE(plan.ok()) << plan.error();
        std::map<std::string, PlannedState> states;
        // When planning failed, the loop runs over an empty list, so the caller gets an empty map
        // along with the reported failure.
        for (const PlannedFile& file : plan ? plan->files : std::vector<PlannedFile>{}) {
            states[file.relative_path] = file.state;
        }
        return states;
    }

    // Empty both for a repository without sessions and for a failed query; the latter is also
    // reported as a test failure.
    std::optional<ArchiveSession> latest(const Repository& repository) {
        Result<std::optional<ArchiveSession>> session =
            latest_archive_session(catalog(), repository.id);
        EXPECT_TRUE(session.ok()) << session.error();
        return session ? *session : std::nullopt;
    }

    std::vector<FileRecord> records(int64_t session_id) {
        Result<std::vector<FileRecord>> listed = list_file_records(catalog(), session_id);
        EXPECT_TRUE(listed.ok()) << listed.error();
        return listed ? *listed : std::vector<FileRecord>{};
    }

    std::vector<FileRecord> latest_records(const Repository& repository) {
        std::optional<ArchiveSession> session = latest(repository);
        return session ? records(session->id) : std::vector<FileRecord>{};
    }

    void exec(const std::string& sql) {
        Status status = catalog().connection().execute(sql);
        ASSERT_TRUE(status.ok()) << sql << ": " << status.error();
    }

    // Yields the first column of the first row, so the query must return at least one row. The -1
    // on failure cannot be mistaken for a real count.
    int64_t count(const std::string& sql) {
        Result<SqliteStatement> statement = SqliteStatement::prepare(catalog().connection(), sql);
        EXPECT_TRUE(statement.ok()) << statement.error();
        if (!statement) {
            return -1;
        }
        Result<bool> row = statement->step();
        EXPECT_TRUE(row.ok() && *row) << sql;
        Result<int64_t> value = statement->column_int64(0);
        return value ? *value : -1;
    }

    fs::path archive_of(const Repository& repository) const { return m_target / repository.name; }

    // The order of these members matters: the two paths are initialized from m_dir, and
    // destruction in reverse order closes the catalog before m_dir goes.
    TempDir m_dir;
    fs::path m_source = m_dir / "repo";
    fs::path m_target = m_dir / "archive";
    std::optional<Catalog> m_catalog;
    std::vector<std::string> m_warnings;
};

}  // namespace kivo::test
