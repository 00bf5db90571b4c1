// A thin RAII layer over the SQLite C API: one connection, prepared statements
// with positional parameters, and typed column reads that enforce the catalog's
// column rules. Errors carry SQLite's own message (sqlite3_errmsg).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kivo {

// An open database connection; closed by the destructor. Move-only.
class SqliteConnection {
  public:
    // Opens `file_name` (UTF-8) with the given sqlite3_open_v2 flags.
    // Error: SQLite's message; nothing stays open.
    static Result<SqliteConnection> open(const std::string& file_name, int flags);

    SqliteConnection(SqliteConnection&& other) noexcept;
    SqliteConnection& operator=(SqliteConnection&& other) noexcept;
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;
    ~SqliteConnection();

    // Runs one statement without parameters to completion, ignoring any rows
    // it yields. Error: SQLite's message.
    Status execute(std::string_view sql);

    // The row id of the last successful INSERT on this connection.
    int64_t last_insert_rowid() const;

    // SQLite's message for the last failed call on this connection.
    std::string error_message() const;

    // The raw handle, for the few settings this layer does not wrap.
    sqlite3* handle() const { return m_db; }

  private:
    explicit SqliteConnection(sqlite3* db) : m_db(db) {}
    void close();

    sqlite3* m_db = nullptr;
};

// A prepared statement; finalized by the destructor, so every error path
// finalizes too. Move-only. Must not outlive its connection.
class SqliteStatement {
  public:
    // Error: SQLite's message.
    static Result<SqliteStatement> prepare(SqliteConnection& connection, std::string_view sql);

    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    // Binders for the placeholder ?index (1-based). Error: SQLite's message.
    Status bind_int64(int index, int64_t value);
    Status bind_bool(int index, bool value);  // the 32-bit integers 0 or 1
    Status bind_text(int index, std::string_view value);
    Status bind_optional_text(int index, const std::optional<std::string>& value);

    // Fetches the next row: true when a row is ready, false when the rows are
    // exhausted. Error: SQLite's message.
    Result<bool> step();

    // Runs a statement that must yield no rows to completion.
    // Error: SQLite's message, or a text saying that rows came back.
    Status run();

    // Makes the statement ready to run again with new bindings.
    void reset();

    // Column reads of the current row (0-based index). Each checks the stored
    // storage class; a mismatch gives a text naming the index, the column name
    // and the storage class ("Invalid column type Text at index: 3, name: encrypt").
    Result<int64_t> column_int64(int index) const;
    Result<int32_t> column_int32(int index) const;
    // An INTEGER in the 32-bit range; any non-zero value is true.
    Result<bool> column_bool(int index) const;
    // TEXT holding valid UTF-8.
    Result<std::string> column_text(int index) const;
    // NULL gives none; otherwise as column_text.
    Result<std::optional<std::string>> column_optional_text(int index) const;
    // NULL gives none; otherwise as column_int64.
    Result<std::optional<int64_t>> column_optional_int64(int index) const;

  private:
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}
    void finalize();
    Status bind_result(int code) const;
    Error column_error(std::string_view what, int index) const;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

}  // namespace kivo
