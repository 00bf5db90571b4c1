// An archive folder's catalog read and changed directly, for tests that check
// what the kivo binary recorded or hand it a catalog it did not write. Header
// only: it needs the catalog and SQLite, which only the programs that link
// them have.
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/catalog.h"
#include "db/catalog_ops.h"

namespace kivo::test {

// Runs one SQL statement on the catalog file; a failure fails the test.
inline void exec_sql(const std::filesystem::path& database, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.string().c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    const std::string text = message != nullptr ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(code, SQLITE_OK) << text;
}

// The sessions of the repository called `name`, newest first; none when the
// catalog knows no such repository. A catalog that cannot be read fails the test.
inline std::vector<ArchiveSession> catalog_sessions(const std::filesystem::path& archive,
                                                    const std::string& name) {
    Result<Catalog> catalog = open_catalog(archive.string(), [](const std::string&) {});
    EXPECT_TRUE(catalog.ok()) << catalog.error();
    if (!catalog.ok()) {
        return {};
    }
    Result<std::vector<Repository>> repositories = list_repositories(*catalog);
    EXPECT_TRUE(repositories.ok()) << repositories.error();
    for (const Repository& repository :
         repositories.ok() ? *repositories : std::vector<Repository>{}) {
        if (repository.name == name) {
            Result<std::vector<ArchiveSession>> sessions =
                list_archive_sessions(*catalog, repository.id);
            EXPECT_TRUE(sessions.ok()) << sessions.error();
            return sessions.ok() ? *sessions : std::vector<ArchiveSession>{};
        }
    }
    return {};
}

}  // namespace kivo::test
