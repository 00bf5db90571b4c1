// An arbitrary file opened as the catalog kivo.db, then read through every
// listing operation: each step either answers or returns an error text; none
// may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "db/catalog.h"
#include "db/catalog_ops.h"
#include "scratch_folder.h"

namespace {

// A crafted file may hold many rows; a bounded walk keeps one input quick.
constexpr size_t k_most_repositories = 16;

void read_sessions(kivo::Catalog& catalog, int64_t repo_id) {
    auto latest = kivo::latest_archive_session(catalog, repo_id);
    if (!latest || !latest.value()) {
        return;
    }
    const kivo::ArchiveSession& session = *latest.value();
    (void)kivo::list_file_records(catalog, session.id);
    (void)kivo::find_archive_session(catalog, session.id);
    (void)kivo::previous_archive_session(catalog, repo_id, session.id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path& folder = kivo::fuzz::fresh_scratch_folder();
    {
        std::ofstream file(folder / "kivo.db", std::ios::binary);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!file) {
            std::abort();
        }
    }
    auto catalog = kivo::open_catalog(folder.string(), [](const std::string&) {});
    if (!catalog) {
        return 0;
    }
    auto repositories = kivo::list_repositories(catalog.value());
    if (!repositories) {
        return 0;
    }
    size_t visited = 0;
    for (const kivo::Repository& repository : repositories.value()) {
        if (visited++ == k_most_repositories) {
            break;
        }
        (void)kivo::find_repository_by_path(catalog.value(), repository.path);
        read_sessions(catalog.value(), repository.id);
    }
    return 0;
}
