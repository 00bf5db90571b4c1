// Helpers for the catalog tests: open a catalog in a temporary folder while
// collecting its notices, and read single values with raw SQL.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/catalog.h"
#include "db/sqlite.h"
#include "platform/text.h"

namespace kivo::test {

// Opens the catalog in `folder`; the test fails when that fails. Notices are
// appended to `notices` when given.
inline Catalog open_or_fail(const std::filesystem::path& folder,
                            std::vector<std::string>* notices = nullptr) {
    Result<Catalog> opened = open_catalog(path_to_text(folder), [notices](const std::string& line) {
        if (notices != nullptr) {
            notices->push_back(line);
        }
    });
    if (!opened) {
        ADD_FAILURE() << "open_catalog: " << opened.error();
        std::abort();
    }
    return std::move(opened).value();
}

// A plain connection to `file` (created when missing), without the catalog's
// settings or tables: for building old or damaged catalogs by hand.
inline SqliteConnection raw_connection(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    Result<SqliteConnection> opened =
        SqliteConnection::open(path_to_text(file), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!opened) {
        ADD_FAILURE() << "open " << file << ": " << opened.error();
        std::abort();
    }
    return std::move(opened).value();
}

// Runs raw SQL; the test fails when it fails.
inline void exec_or_fail(SqliteConnection& connection, const std::string& sql) {
    Status status = connection.execute(sql);
    ASSERT_TRUE(status.ok()) << sql << ": " << status.error();
}

// The first column of the first row, as stored (an INTEGER).
inline int64_t query_int(SqliteConnection& connection, const std::string& sql) {
    Result<SqliteStatement> statement = SqliteStatement::prepare(connection, sql);
    EXPECT_TRUE(statement.ok()) << sql << ": " << statement.error();
    if (!statement) {
        return -1;
    }
    Result<bool> row = statement->step();
    EXPECT_TRUE(row.ok() && row.value()) << sql;
    Result<int64_t> value = statement->column_int64(0);
    EXPECT_TRUE(value.ok()) << sql << ": " << value.error();
    return value ? value.value() : -1;
}

// The first column of the first row, as stored (a TEXT).
inline std::string query_text(SqliteConnection& connection, const std::string& sql) {
    Result<SqliteStatement> statement = SqliteStatement::prepare(connection, sql);
    EXPECT_TRUE(statement.ok()) << sql << ": " << statement.error();
    if (!statement) {
        return {};
    }
    Result<bool> row = statement->step();
    EXPECT_TRUE(row.ok() && row.value()) << sql;
    Result<std::string> value = statement->column_text(0);
    EXPECT_TRUE(value.ok()) << sql << ": " << value.error();
    return value ? value.value() : std::string();
}

}  // namespace kivo::test
