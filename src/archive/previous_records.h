// The records of a repository's latest session, found by relative path. The
// records are kept once, in catalog order, and looked up through views of their
// own paths, so a large session costs one copy of each path, not two.
#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/catalog.h"

namespace kivo {

class PreviousRecords {
  public:
    PreviousRecords() = default;
    explicit PreviousRecords(std::vector<FileRecord> records);
    PreviousRecords(const PreviousRecords&) = delete;
    PreviousRecords& operator=(const PreviousRecords&) = delete;

    // The record of `relative_text`, or null; of two records of one path the later.
    const FileRecord* find(std::string_view relative_text) const;

    // How many distinct paths the records name.
    size_t size() const { return m_index.size(); }

    // Every record, in catalog order.
    const std::vector<FileRecord>& records() const { return m_records; }

  private:
    std::vector<FileRecord> m_records;
    std::unordered_map<std::string_view, size_t> m_index;
};

}  // namespace kivo
