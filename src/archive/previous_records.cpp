#include "archive/previous_records.h"

#include <utility>

namespace kivo {

PreviousRecords::PreviousRecords(std::vector<FileRecord> records) : m_records(std::move(records)) {
    // The views point into m_records, which never changes size from here on.
    m_index.reserve(m_records.size());
    for (size_t i = 0; i < m_records.size(); ++i) {
        m_index.insert_or_assign(std::string_view(m_records[i].relative_path), i);
    }
}

const FileRecord* PreviousRecords::find(std::string_view relative_text) const {
    auto found = m_index.find(relative_text);
    return found == m_index.end() ? nullptr : &m_records[found->second];
}

}  // namespace kivo
