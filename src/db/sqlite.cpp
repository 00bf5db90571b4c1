/*
 * Wraps SQLite's C handles in move-only owners and turns its result codes into Result and Status
 * values. A connection is opened first, a statement is prepared on it, its parameters are bound,
 * and step() then moves through the rows whose columns are read. The statement borrows the
 * connection's handle to fetch error texts, and each text is copied at once because a later call
 * on that connection may replace it. Column reads check the stored type first, so SQLite's silent
 * conversions never take place.
 */
#include "db/sqlite.h"

#include <sqlite3.h>

#include <limits>
#include <utility>

#include "platform/text.h"

namespace kivo {

namespace {

// The default branch covers SQLITE_NULL, the one storage class without a case of its own.
const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

std::string message_of(sqlite3* db) {
    return sqlite3_errmsg(db);
}

}  // namespace

// --- SqliteConnection ---

Result<SqliteConnection> SqliteConnection::open(const std::string& file_name, int flags) {
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(file_name.c_str(), &db, flags, nullptr);
    if (code != SQLITE_OK) {
        // A failed open may still hand out a handle that carries the message.
        std::string message = db != nullptr ? message_of(db) : sqlite3_errstr(code);
        // The message was copied above because it belongs to the handle closed here. Closing a
        // null handle does nothing, so both kinds of failure can pass this line.
        sqlite3_close_v2(db);
        return error(std::move(message));
    }
    return SqliteConnection(db);
}

// The source is left with null, so its destructor closes nothing and the handle keeps a single
// owner.
SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
    // Without this check a self-move would close the very handle it is meant to keep.
    if (this != &other) {
        close();
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

SqliteConnection::~SqliteConnection() {
    close();
}

void SqliteConnection::close() {
    if (m_db != nullptr) {
        // close_v2 defers the close should a statement still be open.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

Status SqliteConnection::execute(std::string_view sql) {
    // sqlite3_exec reads up to a terminating NUL, which a string_view does not promise, hence the
    // copy.
    std::string text(sql);
    if (sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return error(message_of(m_db));
    }
    return {};
}

int64_t SqliteConnection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(m_db);
}

std::string SqliteConnection::error_message() const {
    return message_of(m_db);
}

// --- SqliteStatement ---

Result<SqliteStatement> SqliteStatement::prepare(SqliteConnection& connection,
                                                 std::string_view sql) {
    sqlite3* db = connection.handle();
    // The length is passed as an int. A larger size could turn negative in the cast, and SQLite
    // takes a negative length as "read up to the first NUL".
    if (sql.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        return error("statement text too long");
    }
    sqlite3_stmt* stmt = nullptr;
    int code = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (code != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return error(message_of(db));
    }
    if (stmt == nullptr) {
        // Only white space or a comment: nothing to run.
        return error("empty statement");
    }
    return SqliteStatement(db, stmt);
}

// Only the statement handle changes owner. The database pointer is merely borrowed for error
// texts, so both objects may hold it.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_db(other.m_db), m_stmt(std::exchange(other.m_stmt, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        finalize();
        m_db = other.m_db;
        m_stmt = std::exchange(other.m_stmt, nullptr);
    }
    return *this;
}

SqliteStatement::~SqliteStatement() {
    finalize();
}

void SqliteStatement::finalize() {
    if (m_stmt != nullptr) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

// Every binder ends here directly after its SQLite call, while the connection still holds the
// message of that call.
Status SqliteStatement::bind_result(int code) const {
    if (code != SQLITE_OK) {
        return error(message_of(m_db));
    }
    return {};
}

Status SqliteStatement::bind_int64(int index, int64_t value) {
    return bind_result(sqlite3_bind_int64(m_stmt, index, value));
}

Status SqliteStatement::bind_bool(int index, bool value) {
    return bind_result(sqlite3_bind_int(m_stmt, index, value ? 1 : 0));
}

Status SqliteStatement::bind_text(int index, std::string_view value) {
    // SQLITE_TRANSIENT: SQLite keeps its own copy, so the caller's text may go.
    return bind_result(sqlite3_bind_text64(m_stmt, index, value.data(), value.size(),
                                           SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status SqliteStatement::bind_optional_text(int index, const std::optional<std::string>& value) {
    // None is stored as SQL NULL, while an empty string stays an empty TEXT value, so
    // column_optional_text can tell the two apart.
    if (!value) {
        return bind_result(sqlite3_bind_null(m_stmt, index));
    }
    return bind_text(index, *value);
}

// Any code other than a row or the end, a busy database included, becomes an error.
Result<bool> SqliteStatement::step() {
    int code = sqlite3_step(m_stmt);
    if (code == SQLITE_ROW) {
        return true;
    }
    if (code == SQLITE_DONE) {
        return false;
    }
    return error(message_of(m_db));
}

Status SqliteStatement::run() {
    // One step is enough: a statement that yields no rows runs to its end within the first call.
    Result<bool> row = step();
    KIVO_TRY(row);
    if (row.value()) {
        return error("the statement returned rows");
    }
    return {};
}

// sqlite3_reset rewinds the statement but keeps its old bindings, so they are cleared separately;
// a parameter not bound again is then NULL instead of the previous run's value. The code
// sqlite3_reset returns is ignored because it only repeats a failure that step() has already
// reported.
void SqliteStatement::reset() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

Error SqliteStatement::column_error(std::string_view what, int index) const {
    // SQLite returns a null name when it runs out of memory, and appending that to a string would
    // be undefined.
    const char* name = sqlite3_column_name(m_stmt, index);
    return error(std::string(what) + " at index: " + std::to_string(index) +
                 ", name: " + (name != nullptr ? name : ""));
}

Result<int64_t> SqliteStatement::column_int64(int index) const {
    // SQLite leaves a read outside the row's columns undefined, so the index is checked before any
    // other call uses it.
    if (index < 0 || index >= sqlite3_column_count(m_stmt)) {
        return error("Invalid column index: " + std::to_string(index));
    }
    // The type is asked before the value is read, since sqlite3_column_int64 would quietly turn
    // the text "12" into 12 and NULL into 0. Here both are errors.
    int type = sqlite3_column_type(m_stmt, index);
    if (type != SQLITE_INTEGER) {
        return column_error(std::string("Invalid column type ") + storage_class_name(type), index);
    }
    return static_cast<int64_t>(sqlite3_column_int64(m_stmt, index));
}

Result<int32_t> SqliteStatement::column_int32(int index) const {
    Result<int64_t> value = column_int64(index);
    KIVO_TRY(value);
    // A value that does not fit is refused rather than cut: 2147483648 gives an error, not
    // -2147483648.
    if (value.value() < std::numeric_limits<int32_t>::min() ||
        value.value() > std::numeric_limits<int32_t>::max()) {
        return column_error("Integer " + std::to_string(value.value()) + " out of 32-bit range",
                            index);
    }
    return static_cast<int32_t>(value.value());
}

Result<bool> SqliteStatement::column_bool(int index) const {
    // Going through the 32-bit read means 2 is true, but 4294967296 is an error and not a false
    // left over from its low 32 bits.
    Result<int32_t> value = column_int32(index);
    KIVO_TRY(value);
    return value.value() != 0;
}

Result<std::string> SqliteStatement::column_text(int index) const {
    if (index < 0 || index >= sqlite3_column_count(m_stmt)) {
        return error("Invalid column index: " + std::to_string(index));
    }
    int type = sqlite3_column_type(m_stmt, index);
    if (type != SQLITE_TEXT) {
        return column_error(std::string("Invalid column type ") + storage_class_name(type), index);
    }
    // Fetch the pointer before the length: that is the order SQLite documents.
    const unsigned char* data = sqlite3_column_text(m_stmt, index);
    int size = sqlite3_column_bytes(m_stmt, index);
    // The text is copied because SQLite's pointer lasts only until the statement steps, resets or
    // is finalized. Using the byte count keeps any NUL inside the text.
    std::string text = data != nullptr ? std::string(reinterpret_cast<const char*>(data),
                                                     static_cast<size_t>(size))
                                       : std::string();
    // SQLite does not check the encoding of the text it stores, so bad bytes are caught here
    // before they reach a caller.
    if (!is_valid_utf8(text)) {
        return column_error("Invalid UTF-8 text", index);
    }
    return text;
}

Result<std::optional<std::string>> SqliteStatement::column_optional_text(int index) const {
    // The bounds are tested here too because the type query needs a valid index. A bad index skips
    // this branch and gets its error from column_text.
    if (index >= 0 && index < sqlite3_column_count(m_stmt) &&
        sqlite3_column_type(m_stmt, index) == SQLITE_NULL) {
        return std::optional<std::string>();
    }
    Result<std::string> text = column_text(index);
    KIVO_TRY(text);
    return std::optional<std::string>(std::move(text).value());
}

// Only a stored NULL gives none; a stored 0 comes back as 0, and any other type is the error of
// column_int64.
Result<std::optional<int64_t>> SqliteStatement::column_optional_int64(int index) const {
    if (index >= 0 && index < sqlite3_column_count(m_stmt) &&
        sqlite3_column_type(m_stmt, index) == SQLITE_NULL) {
        return std::optional<int64_t>();
    }
    Result<int64_t> value = column_int64(index);
    KIVO_TRY(value);
    return std::optional<int64_t>(value.value());
}

}  // namespace kivo
