// What the catalog takes on its disk: the pages deleted rows left free, given
// back to the file system, and the room a change needs beside the file.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// Rebuilds the catalog file without its free pages (VACUUM) when they are a
// quarter of it or more, as after a forget that dropped most sessions; fewer
// are left for the next runs to fill. Needs no open transaction. A failure (a
// full disk, another process reading) leaves the file as it was and is ignored.
void give_back_free_pages(Catalog& catalog);

// Whether a catalog error carries SQLite's "database or disk is full".
bool is_disk_full(std::string_view error_text);

// The most one change of the catalog can write beside it (its rollback
// journal: every page of the file once, with its header), and what the disk
// holding it has free.
struct CatalogRoom {
    uint64_t needed = 0;
    uint64_t available = 0;
};

// Error: SQLite's message, or the OS error text of the free-space query.
Result<CatalogRoom> catalog_room(Catalog& catalog);

}  // namespace kivo
