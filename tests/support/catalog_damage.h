// A real kivo.db damaged the way a failing disk damages one: a byte of a
// record's text flipped, or a page made one SQLite does not know. Header
// only: it needs SQLite (its dbstat table says which pages hold what), which
// only the programs that link it have.
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace kivo::test {

// The page numbers of the pages of one table or index (`object`) of the
// catalog file, and its page size.
inline std::set<int64_t> pages_of(const std::filesystem::path& database, const std::string& object,
                                  int64_t& page_size) {
    std::set<int64_t> pages;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(database.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &statement, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
    page_size = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT pageno FROM dbstat WHERE name = ?1", -1, &statement,
                                 nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_bind_text(statement, 1, object.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        pages.insert(sqlite3_column_int64(statement, 0));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return pages;
}

enum class Damage {
    invalid_utf8,  // a byte in the middle of the text flipped to 0xff
    page_header,   // the page holding the text made no kind of page SQLite knows
};

// Damages the catalog file where a page of `object` holds `text`; the number
// of places damaged. (An index by path holds a path's text as well as the
// table of records does.)
inline int damage_text(const std::filesystem::path& database, const std::string& object,
                       const std::string& text, Damage damage) {
    int64_t page_size = 0;
    const std::set<int64_t> pages = pages_of(database, object, page_size);
    std::string bytes;
    {
        std::ifstream in(database, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    int damaged = 0;
    for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) {
        const int64_t page = static_cast<int64_t>(at) / page_size + 1;
        if (pages.count(page) == 0) {
            continue;
        }
        if (damage == Damage::invalid_utf8) {
            bytes[at + text.size() / 2] = static_cast<char>(0xff);
        } else {
            // A page's first byte says its kind (0x0d a leaf of a table, 0x0a
            // of an index); 0x4f is none.
            bytes[static_cast<size_t>((page - 1) * page_size)] = 0x4f;
        }
        ++damaged;
    }
    std::ofstream out(database, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return damaged;
}

// Makes every page of `object` no kind of page SQLite knows.
inline void damage_every_page(const std::filesystem::path& database, const std::string& object) {
    int64_t page_size = 0;
    const std::set<int64_t> pages = pages_of(database, object, page_size);
    ASSERT_FALSE(pages.empty()) << object;
    std::fstream file(database, std::ios::binary | std::ios::in | std::ios::out);
    for (int64_t page : pages) {
        file.seekp(static_cast<std::streamoff>((page - 1) * page_size));
        file.put(0x4f);
    }
}

}  // namespace kivo::test
