#include "archive/password_probe.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "archive/confined_copies.h"
#include "crypto/encrypted_file.h"
#include "platform/fs.h"

namespace kivo {

namespace {

// Tries the password on the copies of `count` records, smallest first;
// `size_of(i)` and `record_at(i)` tell record i's size and give its row.
Status probe_smallest(size_t count, const std::function<int64_t(size_t)>& size_of,
                      const std::function<FileRecord(size_t)>& record_at,
                      const ArchiveLayout& layout, const std::string& password) {
    std::vector<std::pair<int64_t, size_t>> by_size;
    by_size.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        by_size.emplace_back(size_of(i), i);
    }
    std::sort(by_size.begin(), by_size.end());
    Status refused;
    int tried = 0;
    for (const auto& [size, index] : by_size) {
        const FileRecord record = record_at(index);
        std::optional<fs::path> copy = layout.stored_copy(record);
        if (!copy || !copy_exists(layout, *copy)) {
            continue;
        }
        Result<DecryptedInfo> opened =
            decrypt_copy(layout, *copy, password, [](const uint8_t*, size_t) { return Status{}; });
        if (opened || !opened.error().starts_with(k_decryption_failed_prefix)) {
            return {};
        }
        refused = error(opened.error());
        if (++tried == 2) {
            break;
        }
    }
    return refused;
}

}  // namespace

Status probe_password(const std::vector<FileRecord>& records, const ArchiveLayout& layout,
                      const std::string& password) {
    return probe_smallest(
        records.size(), [&](size_t i) { return records[i].file_size; },
        [&](size_t i) { return records[i]; }, layout, password);
}

Status probe_password(const PreviousRecords& records, const ArchiveLayout& layout,
                      const std::string& password) {
    return probe_smallest(
        records.record_count(), [&](size_t i) { return records.record(i).file_size; },
        [&](size_t i) { return records.file_record(i); }, layout, password);
}

}  // namespace kivo
