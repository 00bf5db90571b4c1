/*
 * Takes the larger of two numbers as the highest session id issued: the highest id still in the
 * archives table and, where SQLite's counter table exists, the counter kept for that table. An
 * error at any step comes back under the same prefix.
 */
#include "db/session_ids.h"

#include <algorithm>
#include <string>

#include "db/sqlite.h"

namespace kivo {

namespace {

constexpr const char* k_step = "Failed to query session ids";

// sqlite_sequence exists once a table with AUTOINCREMENT does; a catalog
// written by something else may have none, and then naming it fails.
constexpr const char* k_has_counter =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'";
// MAX over no rows is NULL, which column_int64 would reject as a wrong type; COALESCE makes it 0.
constexpr const char* k_counter =
    "SELECT COALESCE(MAX(seq), 0) FROM sqlite_sequence WHERE name = 'archives'";
constexpr const char* k_highest_kept = "SELECT COALESCE(MAX(id), 0) FROM archives";

Result<int64_t> single_number(Catalog& catalog, const char* sql) {
    Result<SqliteStatement> statement = SqliteStatement::prepare(catalog.connection(), sql);
    if (!statement) {
        return error(std::string(k_step) + ": " + statement.error());
    }
    Result<bool> row = statement->step();
    if (!row) {
        return error(std::string(k_step) + ": " + row.error());
    }
    if (!*row) {
        return int64_t{0};
    }
    Result<int64_t> number = statement->column_int64(0);
    if (!number) {
        return error(std::string(k_step) + ": " + number.error());
    }
    return *number;
}

}  // namespace

Result<int64_t> highest_session_id_issued(Catalog& catalog) {
    Result<int64_t> kept = single_number(catalog, k_highest_kept);
    KIVO_TRY(kept);
    Result<int64_t> has_counter = single_number(catalog, k_has_counter);
    KIVO_TRY(has_counter);
    // This check has to come before the counter query, since preparing a statement that names a
    // missing table is an error.
    if (*has_counter == 0) {
        return *kept;
    }
    Result<int64_t> counter = single_number(catalog, k_counter);
    KIVO_TRY(counter);
    // With sessions 1 to 5 issued and 4 and 5 deleted since, `kept` is 3 and the counter 5, so the
    // answer is 5.
    return std::max(*kept, *counter);
}

}  // namespace kivo
