// Another process that holds a catalog's write lock (BEGIN IMMEDIATE through
// python3's sqlite3) for as long as this object lives, so that a kivo run
// meets a busy catalog at its commit.
#pragma once

#include <filesystem>
#include <thread>

namespace kivo::test {

class CatalogLockHolder {
  public:
    // Returns once the other process holds the lock; `scratch` is a folder for
    // the two signal files.
    CatalogLockHolder(const std::filesystem::path& catalog_file,
                      const std::filesystem::path& scratch);
    ~CatalogLockHolder();
    CatalogLockHolder(const CatalogLockHolder&) = delete;
    CatalogLockHolder& operator=(const CatalogLockHolder&) = delete;

  private:
    std::filesystem::path m_release;
    std::thread m_holder;
};

}  // namespace kivo::test
