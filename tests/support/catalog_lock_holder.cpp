/*
 * Keeps a SQLite catalog locked for as long as the object lives, using a Python process run from a
 * thread. Two files in the scratch folder carry the signals: the script creates one when it has
 * the lock and leaves when the other appears.
 */
#include "support/catalog_lock_holder.h"

#include <chrono>
#include <string>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo::test {

namespace {

// BEGIN IMMEDIATE takes the write lock at once, not at the first write, so the ready file appears
// only after locking.
constexpr const char* k_script =
    "import os, sqlite3, sys, time\n"
    "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
    "c.execute('BEGIN IMMEDIATE')\n"
    "open(sys.argv[2], 'w').close()\n"
    "while not os.path.exists(sys.argv[3]): time.sleep(0.05)\n";

}  // namespace

CatalogLockHolder::CatalogLockHolder(const std::filesystem::path& catalog_file,
                                     const std::filesystem::path& scratch)
    : m_release(scratch / "release-catalog-lock") {
    const std::filesystem::path ready = scratch / "catalog-locked";
    std::filesystem::create_directories(scratch);
    m_holder = std::thread([catalog_file, ready, release = m_release] {
        run_program(
            {"python3", "-c", k_script, catalog_file.string(), ready.string(), release.string()});
    });
    // The holder's own deadline ends it should the test never get here.
    while (!std::filesystem::exists(ready)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

CatalogLockHolder::~CatalogLockHolder() {
    // Must come before the join, which waits for the script to see this file.
    write_text(m_release, "");
    m_holder.join();
}

}  // namespace kivo::test
