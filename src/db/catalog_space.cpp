#include "db/catalog_space.h"

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "db/sqlite.h"
#include "platform/os_error.h"
#include "platform/text.h"

namespace kivo {

namespace {

// Below this many free pages a rebuild is not worth its time.
constexpr int64_t k_least_free_pages = 16;

// The statement is finalized on return, before give_back_free_pages goes on to VACUUM, which
// SQLite refuses while another statement on the connection is still running.
Result<int64_t> pragma_count(Catalog& catalog, const char* sql) {
    Result<SqliteStatement> statement = SqliteStatement::prepare(catalog.connection(), sql);
    KIVO_TRY(statement);
    Result<bool> row = statement->step();
    KIVO_TRY(row);
    if (!*row) {
        return error(std::string(sql) + " yielded no row");
    }
    return statement->column_int64(0);
}

}  // namespace

void give_back_free_pages(Catalog& catalog) {
    Result<int64_t> free_pages = pragma_count(catalog, "PRAGMA freelist_count");
    Result<int64_t> pages = pragma_count(catalog, "PRAGMA page_count");
    // Of 100 pages, 25 free ones pass (25 * 4 is not below 100) and 24 do not; of 40 pages, 15
    // free ones fail the floor of 16.
    if (!free_pages || !pages || *free_pages < k_least_free_pages || *free_pages * 4 < *pages) {
        return;
    }
    (void)catalog.connection().execute("VACUUM");
}

bool is_disk_full(std::string_view error_text) {
    return error_text.find(sqlite3_errstr(SQLITE_FULL)) != std::string_view::npos;
}

Result<CatalogRoom> catalog_room(Catalog& catalog) {
    KIVO_TRY_ASSIGN(const int64_t pages, pragma_count(catalog, "PRAGMA page_count"));
    KIVO_TRY_ASSIGN(const int64_t page_size, pragma_count(catalog, "PRAGMA page_size"));
    // Each journalled page carries its number and a checksum; the header takes
    // one sector, 64 KiB at the most.
    constexpr int64_t k_page_overhead = 8;
    constexpr int64_t k_largest_header = 64 * 1024;
    CatalogRoom room;
    // 10 pages of 4096 bytes need 10 * 4104 + 65536 = 106576 bytes.
    room.needed = static_cast<uint64_t>(pages * (page_size + k_page_overhead) + k_largest_header);
    const char* file = sqlite3_db_filename(catalog.connection().handle(), "main");
    // `available` stays 0 here, so a 0 can also mean that there is no disk to measure.
    if (file == nullptr || *file == '\0') {
        return room;  // in memory: nothing on a disk
    }
    std::error_code failed;
    const std::filesystem::space_info space =
        std::filesystem::space(path_from_text(file).parent_path(), failed);
    if (failed) {
        return error(os_error_text(failed));
    }
    room.available = static_cast<uint64_t>(space.available);
    return room;
}

}  // namespace kivo
