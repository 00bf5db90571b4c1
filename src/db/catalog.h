// The catalog: the SQLite file kivo.db inside the archive folder, with the
// tables repositories, archives and file_records, and its row records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "platform/line_sink.h"
#include "platform/result.h"

namespace kivo {

// The catalog's file name inside the archive folder.
inline constexpr std::string_view k_catalog_file_name = "kivo.db";

struct Repository {
    int64_t id = 0;
    std::string name;
    std::string path;
    bool encrypt = false;
    bool one_way_sync = true;
    std::string created_at;
    // From kivo.toml, set by the caller before a run; not kept in the catalog.
    bool keep_regenerable = false;
    // From kivo.toml: each session of a git working tree keeps its git state.
    bool keep_git_state = true;
};

struct ArchiveSession {
    int64_t id = 0;
    int64_t repo_id = 0;
    std::string timestamp;
    int64_t file_count = 0;
    int64_t total_size = 0;
    std::optional<std::string> master_hash;
};

struct FileRecord {
    int64_t id = 0;
    int64_t archive_id = 0;
    std::string relative_path;
    int64_t file_size = 0;
    int64_t mtime = 0;
    std::string sha256_hash;
    std::optional<std::string> iv;
    std::optional<std::string> salt;
    // The permission bits a plain file had in this session; none for encrypted
    // files and for records written before they were kept (the copy's bits stand).
    std::optional<uint32_t> permissions;
};

// The one open catalog connection. Move-only; closing it closes the database.
class Catalog {
  public:
    explicit Catalog(SqliteConnection connection) : m_connection(std::move(connection)) {}

    SqliteConnection& connection() { return m_connection; }

  private:
    SqliteConnection m_connection;
};

// A transaction on the catalog: rolled back when it goes out of scope
// without commit().
class CatalogTransaction {
  public:
    CatalogTransaction(CatalogTransaction&& other) noexcept;
    CatalogTransaction& operator=(CatalogTransaction&&) = delete;
    ~CatalogTransaction();

    // Commits. Error: SQLite's message.
    Status commit();

  private:
    friend Result<CatalogTransaction> begin_transaction(Catalog& catalog);
    explicit CatalogTransaction(Catalog& catalog) : m_catalog(&catalog) {}
    Catalog* m_catalog;
};

// Starts a transaction with BEGIN IMMEDIATE (the write lock is taken at once,
// so a busy catalog fails here rather than half-way). Error: SQLite's message.
Result<CatalogTransaction> begin_transaction(Catalog& catalog);

// Creates the archive folder with its missing parents when it does not exist,
// owner-only on POSIX. Error: "Failed to create database directory: {error}".
Status create_catalog_folder(const std::string& archive_folder);

// Opens (creating folder, file and tables as needed, and migrating) the
// catalog kivo.db in `archive_folder`. The migration notice goes to `notice`.
// Errors: the eight "Failed to ..." texts of the catalog, and "The catalog
// '{file}' is empty, yet ..." for an emptied file beside repository folders.
Result<Catalog> open_catalog(const std::string& archive_folder, const LineSink& notice);

// A private copy in memory of the catalog kivo.db in `archive_folder`, for
// work that must leave the archive folder as it is: the file is only read
// (opened read-only, never created or migrated), and the copy, migrated as the
// file would be, takes any writes. No folder or no file gives an empty catalog.
// Errors: "Failed to open SQLite database: {error}", "Failed to read SQLite
// database: {error}", the emptied-file text and the table texts of open_catalog.
Result<Catalog> open_catalog_copy(const std::string& archive_folder);

}  // namespace kivo
