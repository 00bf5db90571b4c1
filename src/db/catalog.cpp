#include "db/catalog.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/dir_list.h"
#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/path_style.h"
#include "platform/text.h"

namespace kivo {

namespace {

constexpr int k_busy_timeout_ms = 5000;

// SQLite keeps these texts in sqlite_master, so they stay exactly as written.
constexpr const char* k_create_repositories =
    "CREATE TABLE IF NOT EXISTS repositories (\n"
    "                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "                name TEXT NOT NULL UNIQUE,\n"
    "                path TEXT NOT NULL UNIQUE,\n"
    "                encrypt INTEGER NOT NULL,\n"
    "                one_way_sync INTEGER NOT NULL DEFAULT 1,\n"
    "                created_at TEXT NOT NULL\n"
    "            )";

constexpr const char* k_create_archives =
    "CREATE TABLE IF NOT EXISTS archives (\n"
    "                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "                repo_id INTEGER NOT NULL,\n"
    "                timestamp TEXT NOT NULL,\n"
    "                file_count INTEGER NOT NULL,\n"
    "                total_size INTEGER NOT NULL,\n"
    "                master_hash TEXT,\n"
    "                FOREIGN KEY(repo_id) REFERENCES repositories(id) ON DELETE CASCADE\n"
    "            )";

constexpr const char* k_create_file_records =
    "CREATE TABLE IF NOT EXISTS file_records (\n"
    "                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "                archive_id INTEGER NOT NULL,\n"
    "                relative_path TEXT NOT NULL,\n"
    "                file_size INTEGER NOT NULL,\n"
    "                mtime INTEGER NOT NULL,\n"
    "                sha256_hash TEXT NOT NULL,\n"
    "                iv TEXT,\n"
    "                salt TEXT,\n"
    "                permissions INTEGER,\n"
    "                FOREIGN KEY(archive_id) REFERENCES archives(id) ON DELETE CASCADE\n"
    "            )";

// Every session's records are read by session: without this index each read
// would scan the records of every session kept.
constexpr const char* k_create_file_records_index =
    "CREATE INDEX IF NOT EXISTS file_records_archive_id ON file_records(archive_id)";

// Every path a repository's sessions have recorded, once: find matches its
// patterns here, then looks up the chosen paths session by session. A new
// session adds only the paths it is the first to record; removing the
// repository removes its paths.
constexpr const char* k_create_recorded_paths =
    "CREATE TABLE IF NOT EXISTS recorded_paths (\n"
    "                repo_id INTEGER NOT NULL,\n"
    "                path TEXT NOT NULL,\n"
    "                PRIMARY KEY(repo_id, path),\n"
    "                FOREIGN KEY(repo_id) REFERENCES repositories(id) ON DELETE CASCADE\n"
    "            ) WITHOUT ROWID";

// A session's records by path, holding what find shows (the size). Session
// first, so that the records of a new session sit together at the end of the
// index however many sessions are kept; by path first, each run would write
// one index page per record.
constexpr const char* k_create_file_records_session_path_index =
    "CREATE INDEX IF NOT EXISTS file_records_session_path ON file_records(archive_id, "
    "relative_path, file_size)";

constexpr const char* k_count_recorded_paths =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'recorded_paths'";

constexpr const char* k_fill_recorded_paths =
    "INSERT OR IGNORE INTO recorded_paths (repo_id, path) SELECT DISTINCT a.repo_id, "
    "f.relative_path FROM file_records f JOIN archives a ON a.id = f.archive_id ORDER BY "
    "a.repo_id, f.relative_path";

// Catalogs made before recorded_paths indexed records by path first.
constexpr const char* k_migrate_recorded_paths[] = {
    "BEGIN IMMEDIATE",
    k_create_recorded_paths,
    k_fill_recorded_paths,
    "DROP INDEX IF EXISTS file_records_relative_path",
    k_create_file_records_session_path_index,
    "COMMIT",
};

constexpr const char* k_count_one_way_sync =
    "SELECT count(*) FROM pragma_table_info('repositories') WHERE name='one_way_sync'";

constexpr const char* k_add_one_way_sync =
    "ALTER TABLE repositories ADD COLUMN one_way_sync INTEGER DEFAULT 1";

constexpr const char* k_migration_notice =
    "Database migrated: Added one_way_sync column to repositories.";

// Catalogs made before records kept their files' permission bits gain the
// column empty: their records keep giving the copy's bits.
constexpr const char* k_count_permissions =
    "SELECT count(*) FROM pragma_table_info('file_records') WHERE name='permissions'";

constexpr const char* k_add_permissions = "ALTER TABLE file_records ADD COLUMN permissions INTEGER";

Result<SqliteConnection> open_connection(const std::string& file_name, int extra_flags = 0) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                      SQLITE_OPEN_NOMUTEX | extra_flags;
    Result<SqliteConnection> opened = SqliteConnection::open(file_name, flags);
    if (!opened) {
        return opened;
    }
    sqlite3* db = opened->handle();
    if (sqlite3_extended_result_codes(db, 1) != SQLITE_OK ||
        sqlite3_busy_timeout(db, k_busy_timeout_ms) != SQLITE_OK) {
        return error(opened->error_message());
    }
    return opened;
}

// The number a count of columns or tables finds (0 or 1).
Result<int32_t> read_count(SqliteConnection& connection, const char* count) {
    Result<SqliteStatement> statement = SqliteStatement::prepare(connection, count);
    KIVO_TRY(statement);
    Result<bool> row = statement->step();
    KIVO_TRY(row);
    if (!row.value()) {
        return error("the count yielded no row");
    }
    return statement->column_int32(0);
}

// The table of recorded paths and the index by session and path, made in one
// transaction with the paths of the records already there (an older catalog:
// about three seconds for a million and a half records). Added without a
// notice: nothing the user sees changes.
Status index_records_by_session_and_path(SqliteConnection& connection) {
    Result<int32_t> tables = read_count(connection, k_count_recorded_paths);
    if (!tables) {
        return error("Failed to check table info: " + tables.error());
    }
    if (tables.value() == 0) {
        for (const char* statement : k_migrate_recorded_paths) {
            if (Status status = connection.execute(statement); !status) {
                (void)connection.execute("ROLLBACK");
                return error("Failed to migrate database (adding recorded_paths table): " +
                             status.error());
            }
        }
    }
    if (Status status = connection.execute(k_create_file_records_session_path_index); !status) {
        return error("Failed to create file_records index: " + status.error());
    }
    return {};
}

// The tables made when missing and the migration, on an open connection.
Result<Catalog> prepare_catalog(SqliteConnection connection, const LineSink& notice) {
    if (Status status = connection.execute("PRAGMA foreign_keys = ON;"); !status) {
        return error("Failed to enable foreign key support: " + status.error());
    }
    if (Status status = connection.execute(k_create_repositories); !status) {
        return error("Failed to create repositories table: " + status.error());
    }
    if (Status status = connection.execute(k_create_archives); !status) {
        return error("Failed to create archives table: " + status.error());
    }
    if (Status status = connection.execute(k_create_file_records); !status) {
        return error("Failed to create file_records table: " + status.error());
    }
    if (Status status = connection.execute(k_create_file_records_index); !status) {
        return error("Failed to create file_records index: " + status.error());
    }

    Result<int32_t> columns = read_count(connection, k_count_one_way_sync);
    if (!columns) {
        return error("Failed to check table info: " + columns.error());
    }
    if (columns.value() == 0) {
        if (Status status = connection.execute(k_add_one_way_sync); !status) {
            return error("Failed to migrate database (adding one_way_sync column): " +
                         status.error());
        }
        if (notice) {
            notice(k_migration_notice);
        }
    }
    // Added without a notice: nothing the user sees changes.
    Result<int32_t> permissions = read_count(connection, k_count_permissions);
    if (!permissions) {
        return error("Failed to check table info: " + permissions.error());
    }
    if (permissions.value() == 0) {
        if (Status status = connection.execute(k_add_permissions); !status) {
            return error("Failed to migrate database (adding permissions column): " +
                         status.error());
        }
    }
    KIVO_TRY(index_records_by_session_and_path(connection));
    return Catalog(std::move(connection));
}

// Copies every page of `source` into `destination` in one step, so the copy is
// one consistent state of the file. Error: SQLite's message.
Status copy_database(SqliteConnection& source, SqliteConnection& destination) {
    sqlite3_backup* backup =
        sqlite3_backup_init(destination.handle(), "main", source.handle(), "main");
    if (backup == nullptr) {
        return error(destination.error_message());
    }
    const int stepped = sqlite3_backup_step(backup, -1);
    // finish() leaves the outcome of the whole copy on the destination.
    if (sqlite3_backup_finish(backup) != SQLITE_OK || stepped != SQLITE_DONE) {
        return error(destination.error_message());
    }
    return {};
}

// An emptied catalog file (a failed disk, a copy cut short) would open as a
// new catalog and every session would be forgotten. Sessions were expected
// when the archive folder holds repository folders; the system's own folders
// of a drive's top folder do not count.
Status check_not_emptied(const fs::path& folder, const fs::path& file) {
    Result<FileInfo> info = file_info(file, LinkPolicy::follow);
    if (!info || info->kind != FileInfo::Kind::regular || info->size != 0) {
        return {};
    }
    Result<std::vector<FolderEntry>> entries = list_folder(folder);
    if (!entries) {
        return {};
    }
    for (const FolderEntry& entry : *entries) {
        const std::string name = path_to_text(entry.name);
        if (entry.kind != FolderEntry::Kind::directory || name.starts_with('.') ||
            name == "lost+found" || name == "System Volume Information" || name == "$RECYCLE.BIN") {
            continue;
        }
        return error("The catalog '" + path_to_text(file) +
                     "' is empty, yet the archive folder holds repository folders such as '" +
                     name +
                     "' whose sessions it should list; restore kivo.db from a copy before "
                     "going on");
    }
    return {};
}

// kivo.db as SQLite is to open it: nothing but a regular file, or nothing
// yet (a link would have the tables and sessions written wherever it leads).
// SQLITE_OPEN_NOFOLLOW refuses a link at any component of the name, so the
// folder is named by its canonical path and only kivo.db itself can be one,
// also when a link took its place after the check. Windows: the name as it
// is (SQLite's Windows side follows no links there; the check stands).
Result<std::string> catalog_file_name(const fs::path& folder, const fs::path& file) {
    if (Status regular = check_regular_or_absent(file); !regular) {
        return error("Failed to open SQLite database: " + regular.error());
    }
    if (native_path_style() == PathStyle::Windows) {
        return path_to_text(file);
    }
    Result<fs::path> canonical = canonical_path(folder);
    return path_to_text(canonical ? *canonical / k_catalog_file_name : file);
}

// Why a catalog file could not be opened: a link or anything but a file that
// took kivo.db's place meanwhile is named as such, else SQLite's message.
Error open_failure(const fs::path& file, const std::string& sqlite_error) {
    Status regular = check_regular_or_absent(file);
    return error("Failed to open SQLite database: " + (regular ? sqlite_error : regular.error()));
}

}  // namespace

Status create_catalog_folder(const std::string& archive_folder) {
    fs::path folder = path_from_text(archive_folder);
    if (can_examine(folder)) {
        return {};
    }
    if (Result<bool> made = make_folders(folder); !made) {
        return error("Failed to create database directory: " + made.error());
    }
    // It will hold file names and copies of secrets: owner only, as restic does.
    // On Windows this only keeps the folder writable.
    (void)set_permissions(folder, 0700);
    return {};
}

Result<Catalog> open_catalog(const std::string& archive_folder, const LineSink& notice) {
    KIVO_TRY(create_catalog_folder(archive_folder));
    fs::path folder = path_from_text(archive_folder);
    const fs::path file = folder / k_catalog_file_name;
    Result<std::string> file_name = catalog_file_name(folder, file);
    KIVO_TRY(file_name);
    const bool existed = can_examine(file);
    KIVO_TRY(check_not_emptied(folder, file));

    Result<SqliteConnection> opened = open_connection(*file_name, SQLITE_OPEN_NOFOLLOW);
    if (!opened) {
        return open_failure(file, opened.error());
    }
    if (!existed) {
        // Created just now and still empty. SQLite gives its journal files the
        // same mode, so they are owner-only too.
        (void)set_permissions(file, 0600);
    }
    return prepare_catalog(std::move(opened).value(), notice);
}

Result<Catalog> open_catalog_copy(const std::string& archive_folder) {
    Result<SqliteConnection> memory = open_connection(":memory:");
    if (!memory) {
        return error("Failed to open SQLite database: " + memory.error());
    }
    const fs::path folder = path_from_text(archive_folder);
    const fs::path file = folder / k_catalog_file_name;
    Result<std::string> file_name = catalog_file_name(folder, file);
    KIVO_TRY(file_name);
    KIVO_TRY(check_not_emptied(folder, file));
    if (can_examine(file)) {
        // Read-only and without the URI flag: nothing beside the file is made.
        Result<SqliteConnection> disk = SqliteConnection::open(
            *file_name, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW);
        if (!disk) {
            return open_failure(file, disk.error());
        }
        sqlite3_busy_timeout(disk->handle(), k_busy_timeout_ms);
        if (Status copied = copy_database(*disk, *memory); !copied) {
            return error("Failed to read SQLite database: " + copied.error());
        }
    }
    // Migrated in memory only, so there is nothing to announce.
    return prepare_catalog(std::move(memory).value(), {});
}

// --- CatalogTransaction ---

Result<CatalogTransaction> begin_transaction(Catalog& catalog) {
    // IMMEDIATE takes the write lock now, so a busy catalog fails here, before
    // any work, rather than half-way through.
    KIVO_TRY(catalog.connection().execute("BEGIN IMMEDIATE"));
    return CatalogTransaction(catalog);
}

CatalogTransaction::CatalogTransaction(CatalogTransaction&& other) noexcept
    : m_catalog(std::exchange(other.m_catalog, nullptr)) {}

CatalogTransaction::~CatalogTransaction() {
    if (m_catalog != nullptr) {
        // Nothing to report from a destructor; a failed rollback leaves SQLite
        // to roll back when the connection closes.
        (void)m_catalog->connection().execute("ROLLBACK");
    }
}

Status CatalogTransaction::commit() {
    if (m_catalog == nullptr) {
        return error("no transaction is open");
    }
    if (Status status = m_catalog->connection().execute("COMMIT"); !status) {
        return status;
    }
    m_catalog = nullptr;
    return {};
}

}  // namespace kivo
