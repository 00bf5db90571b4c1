/*
 * Holds the SQL of the catalog and the operations that run it. A read goes through start_query,
 * which prepares and binds, and then through a fetch or visit loop that turns each row into a
 * record by column position. Single writes go through run_write, while the bulk insert keeps its
 * two statements prepared across rows. Failures come back as error values that start with the text
 * of the failed step. Reading a damaged session has its own path, in which up to three passes
 * share a set of ids already dealt with.
 */
#include "db/catalog_ops.h"

#include <unordered_set>
#include <utility>

#include "db/sqlite.h"
#include "db/timestamp.h"

namespace kivo {

namespace {

// The parameter numbers follow the order in which add_repository passes its values; swapping two
// columns here means swapping the arguments there too.
constexpr const char* k_insert_repository =
    "INSERT INTO repositories (name, path, encrypt, one_way_sync, created_at) VALUES (?1, ?2, "
    "?3, ?4, ?5)";
// map_repository reads by position, so the column order here must match the order of its reads.
constexpr const char* k_select_repositories =
    "SELECT id, name, path, encrypt, one_way_sync, created_at FROM repositories";
// Repeats the column list of the query above because both feed map_repository; a column added to
// one must be added to the other.
constexpr const char* k_select_repository_by_path =
    "SELECT id, name, path, encrypt, one_way_sync, created_at FROM repositories WHERE path = ?1";
constexpr const char* k_delete_repository = "DELETE FROM repositories WHERE id = ?1";
// Newest by id: ids grow with every insert and are never reused, while the
// timestamp text does not sort in time order across a change of UTC offset.
constexpr const char* k_select_latest_archive =
    "SELECT id, repo_id, timestamp, file_count, total_size, master_hash FROM archives WHERE "
    "repo_id = ?1 ORDER BY id DESC LIMIT 1";
// The condition is "not this id", not "older than this id". With sessions 3, 5 and 8, skipping 8
// gives 5, but skipping 5 gives 8.
constexpr const char* k_select_previous_archive =
    "SELECT id, repo_id, timestamp, file_count, total_size, master_hash FROM archives WHERE "
    "repo_id = ?1 AND id != ?2 ORDER BY id DESC LIMIT 1";
constexpr const char* k_select_archives_newest_first =
    "SELECT id, repo_id, timestamp, file_count, total_size, master_hash FROM archives WHERE "
    "repo_id = ?1 ORDER BY id DESC";
// The session id alone selects the row, whichever repository it belongs to; a caller that cares
// compares repo_id itself.
constexpr const char* k_select_archive_by_id =
    "SELECT id, repo_id, timestamp, file_count, total_size, master_hash FROM archives WHERE "
    "id = ?1";
constexpr const char* k_insert_archive =
    "INSERT INTO archives (repo_id, timestamp, file_count, total_size, master_hash) VALUES (?1, "
    "?2, ?3, ?4, ?5)";
// insert_file_records binds these eight parameters by number, so a change in their order must be
// repeated in its bind calls.
constexpr const char* k_insert_file_record =
    "INSERT INTO file_records (archive_id, relative_path, file_size, mtime, sha256_hash, iv, "
    "salt, permissions) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
// In id order, the order of the run that wrote them, through the index by
// session alone (the index by session and path would give path order).
constexpr const char* k_select_file_records =
    "SELECT id, archive_id, relative_path, file_size, mtime, sha256_hash, iv, salt, permissions "
    "FROM file_records WHERE archive_id = ?1 ORDER BY id";
// A damaged page ends a reading: these read on past it.
constexpr const char* k_select_file_record_ids =
    "SELECT id FROM file_records WHERE archive_id = ?1 ORDER BY id";
// Does not filter by session, which is why ReadableRecords::hand_out compares the record's
// archive_id afterwards.
constexpr const char* k_select_file_record_by_id =
    "SELECT id, archive_id, relative_path, file_size, mtime, sha256_hash, iv, salt, permissions "
    "FROM file_records WHERE id = ?1";
// NOT INDEXED stops SQLite from using a secondary index, so the rows come from the table itself
// and a damaged index cannot hide them. There is no ORDER BY, so callers may not count on an
// order.
constexpr const char* k_scan_file_records =
    "SELECT id, archive_id, relative_path, file_size, mtime, sha256_hash, iv, salt, permissions "
    "FROM file_records NOT INDEXED WHERE archive_id = ?1";
// The path ?2 among those of the repository of session ?1.
constexpr const char* k_insert_recorded_path =
    "INSERT OR IGNORE INTO recorded_paths (repo_id, path) SELECT repo_id, ?2 FROM archives WHERE "
    "id = ?1";
constexpr const char* k_select_file_records_by_path =
    "SELECT id, archive_id, relative_path, file_size, mtime, sha256_hash, iv, salt, permissions "
    "FROM file_records WHERE archive_id = ?1 ORDER BY relative_path";
// The second sort key puts the two records of a shared path side by side, the one with the lower
// session id first.
constexpr const char* k_select_file_records_of_two =
    "SELECT id, archive_id, relative_path, file_size, mtime, sha256_hash, iv, salt, permissions "
    "FROM file_records WHERE archive_id IN (?1, ?2) ORDER BY relative_path, archive_id";
constexpr const char* k_select_recorded_paths =
    "SELECT path FROM recorded_paths WHERE repo_id = ?1 ORDER BY path";
constexpr const char* k_select_size_in_session =
    "SELECT file_size FROM file_records WHERE archive_id = ?1 AND relative_path = ?2";
// The newest record of a path in any session of the repository: what an
// archived copy at that path holds when the latest session no longer lists it.
// The sessions newest first, one lookup each, until one holds the path.
constexpr const char* k_select_newest_record_of_path =
    "SELECT f.id, f.archive_id, f.relative_path, f.file_size, f.mtime, f.sha256_hash, f.iv, "
    "f.salt, f.permissions FROM archives a CROSS JOIN file_records f ON f.archive_id = a.id "
    "AND f.relative_path = ?2 WHERE a.repo_id = ?1 ORDER BY a.id DESC LIMIT 1";
// If ?2 is not a session of this repository, nothing is spared and all of its sessions match.
constexpr const char* k_delete_older_archives =
    "DELETE FROM archives WHERE repo_id = ?1 AND id != ?2";
// Asking for both ids keeps a session of another repository from being deleted by a mismatched
// pair.
constexpr const char* k_delete_archive = "DELETE FROM archives WHERE repo_id = ?1 AND id = ?2";
// With one session left, the repository's recorded paths are that session's.
constexpr const char* k_delete_paths_not_in_session =
    "DELETE FROM recorded_paths WHERE repo_id = ?1 AND path NOT IN (SELECT relative_path FROM "
    "file_records WHERE archive_id = ?2)";

// The error texts of one reading operation, per failed step.
struct ReadSteps {
    // Used when SQLite refuses to compile the statement.
    const char* prepare;
    // Used when binding a parameter fails, before the first row is asked for.
    const char* query;
    // Used both when stepping to a row fails and when a column of that row cannot be read, so an
    // error met while the query runs carries this text and not the one for the query.
    const char* map;
};

constexpr ReadSteps k_list_repositories_steps{"Failed to prepare select repositories",
                                              "Failed to query repositories",
                                              "Error mapping repository row"};
constexpr ReadSteps k_find_repository_steps{"Failed to prepare query",
                                            "Failed to query repository by path",
                                            "Error mapping repository row"};
constexpr ReadSteps k_latest_archive_steps{
    "Failed to prepare query", "Failed to query latest archive", "Error mapping archive row"};
constexpr ReadSteps k_previous_archive_steps{
    "Failed to prepare query", "Failed to query previous archive", "Error mapping archive row"};
constexpr ReadSteps k_list_archives_steps{
    "Failed to prepare query", "Failed to query archive sessions", "Error mapping archive row"};
constexpr ReadSteps k_find_archive_steps{
    "Failed to prepare query", "Failed to query archive session", "Error mapping archive row"};
constexpr ReadSteps k_newest_record_steps{"Failed to prepare query",
                                          "Failed to query newest file record",
                                          "Error mapping file record row"};
constexpr ReadSteps k_file_records_steps{"Failed to prepare query", "Failed to query file records",
                                         "Error mapping file record row"};

// The last two texts are the same, so the message does not tell a failed bind from a failed row.
constexpr ReadSteps k_recorded_paths_steps{
    "Failed to prepare query", "Failed to query recorded paths", "Failed to query recorded paths"};

// Joins step and cause with a colon, as in "Failed to query latest archive: " followed by the
// cause. The wrapped cause is kept whole, so the underlying message still reaches the caller.
Error step_error(const char* step, const std::string& cause) {
    return error(std::string(step) + ": " + cause);
}

// Reads the columns of the current row in SELECT order; keeps the first failure.
class RowReader {
  public:
    // Keeps a reference, not a copy: the statement must outlive the reader and stay on the same
    // row while columns are read.
    explicit RowReader(const SqliteStatement& row) : m_row(row) {}

    // Each read moves the index on, whether it succeeds or not, so one bad column does not shift
    // the ones after it.
    int64_t int64() { return take(m_row.column_int64(m_index++)); }
    bool boolean() { return take(m_row.column_bool(m_index++)); }
    std::string text() { return take(m_row.column_text(m_index++)); }
    std::optional<std::string> optional_text() {
        return take(m_row.column_optional_text(m_index++));
    }
    // The permissions column: NULL, or an INTEGER from 0 to 07777.
    std::optional<uint32_t> optional_permissions() {
        // The index is saved before the read moves it on, so that the error below names this
        // column and not the next.
        const int index = m_index;
        // A failed read also comes out of take as an empty optional. It then returns like NULL,
        // but the failure is kept and the mapper rejects the row.
        std::optional<int64_t> bits = take(m_row.column_optional_int64(m_index++));
        if (!bits) {
            return std::nullopt;
        }
        // 07777 is octal, 4095 in decimal. A stored 4096 or -1 is refused here; in map_file_record
        // this column has index 8, so the text reads "Invalid permission bits 4096 at index: 8,
        // name: permissions". The error goes through take so that an earlier failure in the same
        // row keeps its place.
        if (*bits < 0 || *bits > 07777) {
            (void)take(
                Result<int>(error("Invalid permission bits " + std::to_string(*bits) +
                                  " at index: " + std::to_string(index) + ", name: permissions")));
            return std::nullopt;
        }
        return static_cast<uint32_t>(*bits);
    }

    // The first failed read, if any.
    const std::optional<std::string>& failure() const { return m_failure; }

  private:
    // Unwraps a read or notes its error. On failure it returns a default value so that the mapper
    // can run on without a check after each column; that value must not be used until failure()
    // has been found empty.
    template <typename T>
    T take(Result<T> read) {
        if (!read) {
            if (!m_failure) {
                m_failure = read.error();
            }
            return T{};
        }
        return std::move(read).value();
    }

    const SqliteStatement& m_row;
    int m_index = 0;
    std::optional<std::string> m_failure;
};

// The reads must stay separate statements in this order, since each one consumes the next column
// of the SELECT.
Result<Repository> map_repository(const SqliteStatement& row) {
    RowReader read(row);
    Repository repository;
    repository.id = read.int64();
    repository.name = read.text();
    repository.path = read.text();
    repository.encrypt = read.boolean();
    repository.one_way_sync = read.boolean();
    repository.created_at = read.text();
    // One check at the end covers all the reads above, because the reader remembers the first that
    // failed. The half-filled record is then dropped.
    if (read.failure()) {
        return error(*read.failure());
    }
    return repository;
}

// Expects id, repo_id, timestamp, file_count, total_size, master_hash, the order shared by the
// archive queries. A NULL master_hash is accepted; a failed read of any of the six rejects the
// session.
Result<ArchiveSession> map_archive_session(const SqliteStatement& row) {
    RowReader read(row);
    ArchiveSession session;
    session.id = read.int64();
    session.repo_id = read.int64();
    session.timestamp = read.text();
    session.file_count = read.int64();
    session.total_size = read.int64();
    session.master_hash = read.optional_text();
    if (read.failure()) {
        return error(*read.failure());
    }
    return session;
}

// Serves every query that selects the nine file record columns, so those lists must all keep the
// same order. iv, salt and permissions may be NULL.
Result<FileRecord> map_file_record(const SqliteStatement& row) {
    RowReader read(row);
    FileRecord record;
    record.id = read.int64();
    record.archive_id = read.int64();
    record.relative_path = read.text();
    record.file_size = read.int64();
    record.mtime = read.int64();
    record.sha256_hash = read.text();
    record.iv = read.optional_text();
    record.salt = read.optional_text();
    record.permissions = read.optional_permissions();
    if (read.failure()) {
        return error(*read.failure());
    }
    return record;
}

// Binds one parameter by its type: 64-bit integers, booleans as 0 or 1, texts,
// and optional texts as NULL when absent.
Status bind_param(SqliteStatement& statement, int index, int64_t value) {
    return statement.bind_int64(index, value);
}
// Overloads are chosen by the argument's static type. A string literal would land here, because
// C++ prefers the built-in pointer-to-bool conversion to building a std::string, and a plain int
// would be ambiguous between this and the int64_t version. Pass int64_t, bool and std::string
// values exactly.
Status bind_param(SqliteStatement& statement, int index, bool value) {
    return statement.bind_bool(index, value);
}
Status bind_param(SqliteStatement& statement, int index, const std::string& value) {
    return statement.bind_text(index, value);
}
Status bind_param(SqliteStatement& statement, int index, const std::optional<std::string>& value) {
    return statement.bind_optional_text(index, value);
}

// Binds the parameters to ?1, ?2, ... in order; stops at the first failure.
template <typename... Params>
Status bind_params(SqliteStatement& statement, const Params&... params) {
    Status bound;
    // SQLite numbers parameters from 1, so the index is raised before each use.
    int index = 0;
    // With no parameters the fold below expands to nothing and the lambda goes unused, as when
    // visit_holders_of_paths starts its query; hence the attribute. The comma fold runs left to
    // right, which ties the first argument to ?1.
    [[maybe_unused]] auto bind_next = [&](const auto& value) {
        if (bound) {
            bound = bind_param(statement, ++index, value);
        }
    };
    (bind_next(params), ...);
    return bound;
}

// Prepares a query and binds its parameters, with the operation's step texts.
template <typename... Params>
Result<SqliteStatement> start_query(Catalog& catalog, const char* sql, const ReadSteps& steps,
                                    const Params&... params) {
    Result<SqliteStatement> statement = SqliteStatement::prepare(catalog.connection(), sql);
    if (!statement) {
        return step_error(steps.prepare, statement.error());
    }
    // Binding fails under the query text, not the prepare text. On success the statement is
    // returned before its first step, so the caller's loop sees every row.
    if (Status bound = bind_params(statement.value(), params...); !bound) {
        return step_error(steps.query, bound.error());
    }
    return statement;
}

// Fetches and maps every row; the first failing row discards the rest.
template <typename Record, typename Map>
Result<std::vector<Record>> fetch_all(SqliteStatement& statement, const ReadSteps& steps, Map map) {
    // The result is all or nothing: no rows gives an empty vector, while a failure at any row
    // gives an error and none of the records read before it. Large sessions are better served by
    // the visiting functions, which hold one record at a time.
    std::vector<Record> records;
    for (;;) {
        Result<bool> row = statement.step();
        if (!row) {
            return step_error(steps.map, row.error());
        }
        if (!row.value()) {
            return records;
        }
        Result<Record> record = map(statement);
        if (!record) {
            return step_error(steps.map, record.error());
        }
        records.push_back(std::move(record).value());
    }
}

// Fetches at most one row.
template <typename Record, typename Map>
Result<std::optional<Record>> fetch_one(SqliteStatement& statement, const ReadSteps& steps,
                                        Map map) {
    // Steps once and ignores any further rows, so a query that can match several needs its own
    // ORDER BY to decide which one is returned.
    Result<bool> row = statement.step();
    if (!row) {
        return step_error(steps.map, row.error());
    }
    if (!row.value()) {
        // No row is a successful answer, an empty optional inside a good Result. Callers therefore
        // test twice: once for the error, once for the record.
        return std::optional<Record>();
    }
    Result<Record> record = map(statement);
    if (!record) {
        return step_error(steps.map, record.error());
    }
    return std::optional<Record>(std::move(record).value());
}

// Fetches and maps the rows one at a time, handing each to `visit`.
template <typename Record, typename Map, typename Visit>
Status visit_all(SqliteStatement& statement, const ReadSteps& steps, Map map, const Visit& visit) {
    // Rows already passed to visit are not taken back when a later one fails, so a caller must
    // treat what it has gathered as partial if the Status is an error.
    for (;;) {
        Result<bool> row = statement.step();
        if (!row) {
            return step_error(steps.map, row.error());
        }
        if (!row.value()) {
            return {};
        }
        Result<Record> record = map(statement);
        if (!record) {
            return step_error(steps.map, record.error());
        }
        visit(record.value());
    }
}

// Prepares, binds and runs a statement that yields no rows; every failure
// carries the one step text of the operation.
template <typename... Params>
Status run_write(Catalog& catalog, const char* sql, const char* step, const Params&... params) {
    Result<SqliteStatement> statement = SqliteStatement::prepare(catalog.connection(), sql);
    if (!statement) {
        return step_error(step, statement.error());
    }
    if (Status bound = bind_params(statement.value(), params...); !bound) {
        return step_error(step, bound.error());
    }
    if (Status ran = statement->run(); !ran) {
        return step_error(step, ran.error());
    }
    return {};
}

}  // namespace

Result<int64_t> add_repository(Catalog& catalog, const std::string& name, const std::string& path,
                               bool encrypt, bool one_way_sync) {
    // The time is taken here, not by SQL, so the stored text has the format of
    // catalog_timestamp_now.
    const std::string created_at = catalog_timestamp_now();
    Status written = run_write(catalog, k_insert_repository, "Failed to add repository", name, path,
                               encrypt, one_way_sync, created_at);
    KIVO_TRY(written);
    // SQLite keeps this value per connection and the next insert replaces it, so it must be read
    // before anything else is inserted on the connection.
    return catalog.connection().last_insert_rowid();
}

Result<std::vector<Repository>> list_repositories(Catalog& catalog) {
    auto statement = start_query(catalog, k_select_repositories, k_list_repositories_steps);
    KIVO_TRY(statement);
    return fetch_all<Repository>(statement.value(), k_list_repositories_steps, map_repository);
}

// An unknown path gives an empty optional, not an error.
Result<std::optional<Repository>> find_repository_by_path(Catalog& catalog,
                                                          const std::string& path) {
    auto statement =
        start_query(catalog, k_select_repository_by_path, k_find_repository_steps, path);
    KIVO_TRY(statement);
    return fetch_one<Repository>(statement.value(), k_find_repository_steps, map_repository);
}

Status delete_repository(Catalog& catalog, int64_t repo_id) {
    return run_write(catalog, k_delete_repository, "Failed to delete repository", repo_id);
}

// A repository without sessions gives an empty optional, which lets a caller tell a first run from
// a failed query.
Result<std::optional<ArchiveSession>> latest_archive_session(Catalog& catalog, int64_t repo_id) {
    auto statement = start_query(catalog, k_select_latest_archive, k_latest_archive_steps, repo_id);
    KIVO_TRY(statement);
    return fetch_one<ArchiveSession>(statement.value(), k_latest_archive_steps,
                                     map_archive_session);
}

// Returns whole sessions in memory, highest id first; their file records are not loaded.
Result<std::vector<ArchiveSession>> list_archive_sessions(Catalog& catalog, int64_t repo_id) {
    auto statement =
        start_query(catalog, k_select_archives_newest_first, k_list_archives_steps, repo_id);
    KIVO_TRY(statement);
    return fetch_all<ArchiveSession>(statement.value(), k_list_archives_steps, map_archive_session);
}

// Meant for use with a session the caller already holds: skip_id is left out and the highest
// remaining id wins. If it was the only session, the optional is empty.
Result<std::optional<ArchiveSession>> previous_archive_session(Catalog& catalog, int64_t repo_id,
                                                               int64_t skip_id) {
    auto statement =
        start_query(catalog, k_select_previous_archive, k_previous_archive_steps, repo_id, skip_id);
    KIVO_TRY(statement);
    return fetch_one<ArchiveSession>(statement.value(), k_previous_archive_steps,
                                     map_archive_session);
}

Result<std::optional<ArchiveSession>> find_archive_session(Catalog& catalog, int64_t session_id) {
    auto statement = start_query(catalog, k_select_archive_by_id, k_find_archive_steps, session_id);
    KIVO_TRY(statement);
    return fetch_one<ArchiveSession>(statement.value(), k_find_archive_steps, map_archive_session);
}

// The counts and the hash are stored as given; nothing here compares them with the file records.
// The returned id is what the record inserts need as archive_id, so the session has to be created
// first.
Result<int64_t> create_archive_session(Catalog& catalog, int64_t repo_id, int64_t file_count,
                                       int64_t total_size,
                                       const std::optional<std::string>& master_hash) {
    const std::string timestamp = catalog_timestamp_now();
    Status written = run_write(catalog, k_insert_archive, "Failed to create archive session",
                               repo_id, timestamp, file_count, total_size, master_hash);
    KIVO_TRY(written);
    // Read straight after the insert, for the same reason as in add_repository.
    return catalog.connection().last_insert_rowid();
}

Status insert_file_record(Catalog& catalog, int64_t archive_id, const std::string& relative_path,
                          int64_t file_size, int64_t mtime, const std::string& sha256_hash,
                          const std::optional<std::string>& iv,
                          const std::optional<std::string>& salt) {
    constexpr const char* k_step = "Failed to insert file record";
    // Eight parameters exist but seven and no permissions are passed. SQLite treats an unbound
    // parameter as NULL, so records written this way have no permissions.
    KIVO_TRY(run_write(catalog, k_insert_file_record, k_step, archive_id, relative_path, file_size,
                       mtime, sha256_hash, iv, salt));
    // The repository is looked up from the session row, so the session must exist: with no such
    // row the SELECT yields nothing and no path is recorded. No transaction is opened here, so if
    // this write fails the record above stays unless the caller rolls back.
    return run_write(catalog, k_insert_recorded_path, k_step, archive_id, relative_path);
}

// Compiles both statements once and reuses them for all rows, asking the callback for one record
// at a time so that the whole list need not be in memory. No transaction is opened here: after a
// failure at row 7 the rows before it remain unless the caller has one open. A count of zero
// writes nothing and succeeds.
Status insert_file_records(Catalog& catalog, int64_t archive_id, size_t count,
                           const std::function<NewFileRecord(size_t)>& record) {
    constexpr const char* k_step = "Failed to insert file record";
    Result<SqliteStatement> statement =
        SqliteStatement::prepare(catalog.connection(), k_insert_file_record);
    if (!statement) {
        return step_error(k_step, statement.error());
    }
    // A path recorded before is found in the table and nothing is written.
    Result<SqliteStatement> path_statement =
        SqliteStatement::prepare(catalog.connection(), k_insert_recorded_path);
    if (!path_statement) {
        return step_error(k_step, path_statement.error());
    }
    for (size_t i = 0; i < count; ++i) {
        // Held in a local because both statements bind values from it and it must last until the
        // second has run.
        const NewFileRecord fields = record(i);
        // SQLite rejects a bind on a statement that has been stepped and not reset, so both are
        // reset before the new values go in.
        statement->reset();
        path_statement->reset();
        // From here each action runs only if the previous one succeeded, so step ends up holding
        // the first failure and a row with a failed bind is not written.
        Status step = statement->bind_int64(1, archive_id);
        if (step)
            step = statement->bind_text(2, fields.relative_path);
        if (step)
            step = statement->bind_int64(3, fields.file_size);
        if (step)
            step = statement->bind_int64(4, fields.mtime);
        if (step)
            step = statement->bind_text(5, fields.sha256_hash);
        // A reset keeps the old bindings. An absent iv must therefore be bound to NULL explicitly,
        // or the row would take over the iv of the row before it; salt and permissions below
        // follow the same rule.
        if (step)
            step = fields.iv ? statement->bind_text(6, *fields.iv)
                             : statement->bind_optional_text(6, std::nullopt);
        if (step)
            step = fields.salt ? statement->bind_text(7, *fields.salt)
                               : statement->bind_optional_text(7, std::nullopt);
        if (step)
            step = fields.permissions ? statement->bind_int64(8, *fields.permissions)
                                      : statement->bind_optional_text(8, std::nullopt);
        if (step)
            step = statement->run();
        // The path is recorded after its file record was written, so a failed record insert leaves
        // no path behind from this row.
        if (step)
            step = path_statement->bind_int64(1, archive_id);
        if (step)
            step = path_statement->bind_text(2, fields.relative_path);
        if (step)
            step = path_statement->run();
        if (!step) {
            return step_error(k_step, step.error());
        }
    }
    return {};
}

// Strict reading: one unreadable record fails the whole list.
Result<std::vector<FileRecord>> list_file_records(Catalog& catalog, int64_t archive_id) {
    auto statement = start_query(catalog, k_select_file_records, k_file_records_steps, archive_id);
    KIVO_TRY(statement);
    return fetch_all<FileRecord>(statement.value(), k_file_records_steps, map_file_record);
}

Status visit_file_records(Catalog& catalog, int64_t archive_id,
                          const std::function<void(const FileRecord&)>& visit) {
    auto statement = start_query(catalog, k_select_file_records, k_file_records_steps, archive_id);
    KIVO_TRY(statement);
    for (;;) {
        // Stops at the first row that cannot be stepped to or mapped, after handing out the ones
        // before it. visit_readable_file_records is the variant that carries on past damage.
        Result<bool> row = statement->step();
        if (!row) {
            return step_error(k_file_records_steps.map, row.error());
        }
        if (!row.value()) {
            return {};
        }
        Result<FileRecord> record = map_file_record(statement.value());
        if (!record) {
            return step_error(k_file_records_steps.map, record.error());
        }
        visit(record.value());
    }
}

namespace {

// The records of one session, each handed out once, readable or not.
class ReadableRecords {
  public:
    ReadableRecords(int64_t archive_id, const std::function<void(const FileRecord&)>& visit,
                    const std::function<void(const UnreadableRecord&)>& unreadable)
        : m_archive_id(archive_id), m_visit(visit), m_unreadable(unreadable) {}

    // Reads the rows of a started statement to their end (true) or to a step
    // that fails (false, the failure kept).
    bool read_rows(SqliteStatement& statement) {
        for (;;) {
            Result<bool> row = statement.step();
            if (!row) {
                // Kept in a member, not reported here, because the caller may still recover the
                // remaining records by another route.
                m_failure = step_error(k_file_records_steps.map, row.error()).text;
                return false;
            }
            if (!*row) {
                return true;
            }
            take_row(statement);
        }
    }

    // Reads the records of `ids` not handed out yet, one lookup each.
    void read_by_id(Catalog& catalog, const std::vector<int64_t>& ids) {
        // Prepared with 0 as a placeholder, which is replaced before the first step. If
        // preparation fails the loop still runs, so that each id not yet dealt with is reported
        // with that error instead of vanishing.
        Result<SqliteStatement> statement =
            start_query(catalog, k_select_file_record_by_id, k_file_records_steps, int64_t{0});
        for (int64_t id : ids) {
            if (m_seen.count(id) != 0) {
                continue;
            }
            // Marked before the lookup, so an id reported as unreadable here is skipped by a later
            // scan and not counted twice.
            m_seen.insert(id);
            Status bound =
                statement ? statement->bind_int64(1, id) : Status(error(statement.error()));
            // A failed bind is carried on as a failed step, which leaves three outcomes below: a
            // row, no row, or an error.
            Result<bool> row = bound ? statement->step() : Result<bool>(error(bound.error()));
            if (row && *row) {
                hand_out(*statement, id);
            } else {
                // An id the index names and the table lacks is damage too.
                m_unreadable(
                    {id, step_error(k_file_records_steps.map,
                                    row ? "the index names a record the table lacks" : row.error())
                             .text});
            }
            if (statement) {
                // Ends this lookup, whether it gave a row or an error, so that the next id can be
                // bound.
                statement->reset();
            }
        }
    }

    // Reads the records not handed out yet by a scan of the table, past
    // any damaged index; what a damaged table hides is reported as lost.
    void scan(Catalog& catalog) {
        Result<SqliteStatement> statement =
            start_query(catalog, k_scan_file_records, k_file_records_steps, m_archive_id);
        if (!statement) {
            // read_rows does not run in this case, so the error of the start is stored here for
            // the report below.
            m_failure = statement.error();
        }
        // The scan cannot tell how many records lie beyond the point where it stopped, so one
        // report without an id stands for all of them.
        if (!statement || !read_rows(*statement)) {
            m_unreadable({std::nullopt, m_failure});
        }
    }

  private:
    void take_row(const SqliteStatement& row) {
        // Without an id the record can neither be named nor remembered as seen, so it is reported
        // with an empty id.
        Result<int64_t> id = row.column_int64(0);
        if (!id) {
            m_unreadable({std::nullopt, step_error(k_file_records_steps.map, id.error()).text});
            return;
        }
        // insert returns false in second for an id already present, which is what keeps a later
        // pass from handing out the same record again. Unreadable records are remembered as well.
        if (m_seen.insert(*id).second) {
            hand_out(row, *id);
        }
    }

    void hand_out(const SqliteStatement& row, int64_t id) {
        Result<FileRecord> record = map_file_record(row);
        // A lookup by id alone can reach a row of another session. If the index of session 4 leads
        // to record 90 and that row says 7, it is reported as unreadable with "the record's
        // session is 7" and not passed to visit.
        if (record && record->archive_id != m_archive_id) {
            record = error("the record's session is " + std::to_string(record->archive_id));
        }
        if (record) {
            m_visit(*record);
        } else {
            m_unreadable({id, step_error(k_file_records_steps.map, record.error()).text});
        }
    }

    int64_t m_archive_id;
    // These two refer to the caller's functions and own nothing, so the object must not outlive
    // them.
    const std::function<void(const FileRecord&)>& m_visit;
    const std::function<void(const UnreadableRecord&)>& m_unreadable;
    // Shared by all passes: the ids already handed out or reported.
    std::unordered_set<int64_t> m_seen;
    // The latest failure of a start or step; scan passes it on when the table cannot be read to
    // its end.
    std::string m_failure;
};

// The ids of the session's records from the index by session; false when a
// step failed (those before it are in `ids`).
bool list_record_ids(Catalog& catalog, int64_t archive_id, std::vector<int64_t>& ids) {
    // Selects nothing but the id, so the index can answer without the damaged table pages being
    // read.
    Result<SqliteStatement> listing =
        start_query(catalog, k_select_file_record_ids, k_file_records_steps, archive_id);
    if (!listing) {
        return false;
    }
    for (;;) {
        Result<bool> row = listing->step();
        if (!row) {
            return false;
        }
        if (!*row) {
            return true;
        }
        if (Result<int64_t> id = listing->column_int64(0)) {
            ids.push_back(*id);
        }
    }
}

}  // namespace

Status visit_readable_file_records(Catalog& catalog, int64_t archive_id,
                                   const std::function<void(const FileRecord&)>& visit,
                                   const std::function<void(const UnreadableRecord&)>& unreadable) {
    // Suppose a session has records 1 to 9 and the page with 4 to 6 is damaged. The first reading
    // hands out 1 to 3 and stops; the index then lists all nine ids, 1 to 3 are skipped as seen, 4
    // to 6 are reported and 7 to 9 are visited. The order of visits is thus not promised once a
    // reading has failed.
    ReadableRecords records(archive_id, visit, unreadable);
    {
        // The inner scope finalizes this statement before the recovery passes begin. Failing to
        // start it is the one case that returns an error: records lost later go to unreadable and
        // the Status is still good, so callers must watch that callback.
        auto statement =
            start_query(catalog, k_select_file_records, k_file_records_steps, archive_id);
        KIVO_TRY(statement);
        if (records.read_rows(*statement)) {
            return {};
        }
    }
    // A damaged page ended the reading: the index by session leads past it.
    std::vector<int64_t> ids;
    const bool listed = list_record_ids(catalog, archive_id, ids);
    // Runs even when the listing broke off, since the ids found up to then are still good for
    // lookups.
    records.read_by_id(catalog, ids);
    // A complete listing has accounted for the records, so the costly pass over the whole table is
    // kept for an index that could not be read to its end.
    if (!listed) {
        records.scan(catalog);
    }
    return {};
}

// Gives the records sorted by path, which lets a caller walk them in step with another sorted list
// without loading either.
Status visit_file_records_by_path(Catalog& catalog, int64_t archive_id,
                                  const std::function<void(const FileRecord&)>& visit) {
    auto statement =
        start_query(catalog, k_select_file_records_by_path, k_file_records_steps, archive_id);
    KIVO_TRY(statement);
    return visit_all<FileRecord>(statement.value(), k_file_records_steps, map_file_record, visit);
}

Status visit_file_records_of_two_sessions(Catalog& catalog, int64_t first_id, int64_t second_id,
                                          const std::function<void(const FileRecord&)>& visit) {
    auto statement = start_query(catalog, k_select_file_records_of_two, k_file_records_steps,
                                 first_id, second_id);
    KIVO_TRY(statement);
    return visit_all<FileRecord>(statement.value(), k_file_records_steps, map_file_record, visit);
}

Status visit_recorded_paths(Catalog& catalog, int64_t repo_id,
                            const std::function<void(const std::string&)>& visit) {
    // Reads the repository's own table of paths and not its file records, so a path is visited
    // once and not once per session.
    auto statement = start_query(catalog, k_select_recorded_paths, k_recorded_paths_steps, repo_id);
    KIVO_TRY(statement);
    return visit_all<std::string>(
        statement.value(), k_recorded_paths_steps,
        [](const SqliteStatement& row) { return row.column_text(0); }, visit);
}

Status visit_holders_of_paths(Catalog& catalog, const std::vector<int64_t>& session_ids,
                              const std::vector<std::string>& paths,
                              const std::function<void(const PathHolder&)>& visit) {
    // Started without parameters because both are bound anew for each lookup below.
    auto statement = start_query(catalog, k_select_size_in_session, k_file_records_steps);
    KIVO_TRY(statement);
    // One read transaction for all the lookups: on its own, each would take
    // and drop the file's lock and look for a journal again.
    if (Status begun = catalog.connection().execute("SAVEPOINT holders_of_paths"); !begun) {
        return step_error(k_file_records_steps.query, begun.error());
    }
    // The destructor releases the savepoint on every way out, including the early error returns in
    // the loop and an exception thrown by visit. It is declared after the savepoint has begun, so
    // a failed SAVEPOINT is not followed by a RELEASE.
    struct Release {
        Catalog& catalog;
        ~Release() { (void)catalog.connection().execute("RELEASE holders_of_paths"); }
    } release{catalog};
    // Makes one lookup per pair, session by session: 3 sessions and 200 paths are 600 lookups.
    // Pairs without a record produce no visit.
    for (int64_t session_id : session_ids) {
        for (size_t path = 0; path < paths.size(); ++path) {
            statement->reset();
            Status bound = statement->bind_int64(1, session_id);
            if (bound) {
                bound = statement->bind_text(2, paths[path]);
            }
            if (!bound) {
                return step_error(k_file_records_steps.query, bound.error());
            }
            KIVO_TRY(visit_all<int64_t>(
                statement.value(), k_file_records_steps,
                [](const SqliteStatement& row) { return row.column_int64(0); },
                [&](int64_t size) {
                    // Carries the position in paths, not the text, so the caller must keep the
                    // vector unchanged to make sense of it. A path listed twice is looked up and
                    // visited under both positions.
                    visit(PathHolder{session_id, path, size});
                }));
        }
    }
    return {};
}

Result<std::optional<FileRecord>> newest_file_record_of_path(Catalog& catalog, int64_t repo_id,
                                                             const std::string& relative_path) {
    // SQLite does not reorder the tables of a CROSS JOIN, so archives stays the outer loop and
    // LIMIT 1 can stop at the first session that holds the path. With sessions 3, 5 and 8 and the
    // path in 3 and 5, the record of 5 is returned.
    auto statement = start_query(catalog, k_select_newest_record_of_path, k_newest_record_steps,
                                 repo_id, relative_path);
    KIVO_TRY(statement);
    return fetch_one<FileRecord>(statement.value(), k_newest_record_steps, map_file_record);
}

// Issues no delete on recorded_paths, unlike the function below, as other sessions may still hold
// the same paths.
Status delete_archive_session(Catalog& catalog, int64_t repo_id, int64_t session_id) {
    return run_write(catalog, k_delete_archive, "Failed to delete archive session", repo_id,
                     session_id);
}

Status delete_older_archive_sessions(Catalog& catalog, int64_t repo_id, int64_t keep_id) {
    Status deleted = run_write(catalog, k_delete_older_archives, "Failed to delete older archives",
                               repo_id, keep_id);
    // The paths are trimmed only once the sessions are gone, because the trimming assumes that
    // keep_id is the sole session left.
    if (!deleted) {
        return deleted;
    }
    // A kept session with no file records matches no path, so this clears all the recorded paths
    // of the repository. The two deletes are not tied together here: if this one fails, the
    // sessions stay deleted unless the caller rolls back.
    KIVO_TRY(run_write(catalog, k_delete_paths_not_in_session, "Failed to delete older archives",
                       repo_id, keep_id));
    // Compaction is a courtesy: the rows are gone either way, so its failure
    // (another process holding the file, an open transaction) is ignored.
    (void)catalog.connection().execute("VACUUM");
    return {};
}

}  // namespace kivo
