// `find`: every session that holds a path the patterns choose, across the
// chosen repositories, from the catalog alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/open_archive.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

inline constexpr const char* k_find_no_match =
    "No session holds a path that matches the given patterns";

struct FoundFile {
    std::string repository;  // its name
    ArchiveSession session;
    std::string path;
    int64_t size = 0;
};

// The records in sessions of `repositories` whose paths `patterns` (.kivo.ignore
// syntax, at least one) choose, newest session first, then in path order. Each
// path the catalog knows is matched once, however many sessions hold it.
// None when nothing matches (a listing for people says k_find_no_match).
// Errors: those of PathSelection and the catalog's.
Result<std::vector<FoundFile>> find_files(OpenArchive archive,
                                          const std::vector<Repository>& repositories,
                                          const std::vector<std::string>& patterns);

}  // namespace kivo
