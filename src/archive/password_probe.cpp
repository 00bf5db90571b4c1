#include "archive/password_probe.h"

#include <algorithm>

#include "crypto/encrypted_file.h"
#include "platform/fs.h"

namespace kivo {

Status probe_password(std::vector<const FileRecord*> records, const ArchiveLayout& layout,
                      const std::string& password) {
    std::sort(records.begin(), records.end(),
              [](const FileRecord* a, const FileRecord* b) { return a->file_size < b->file_size; });
    Status refused;
    int tried = 0;
    for (const FileRecord* record : records) {
        std::optional<fs::path> copy = layout.stored_copy(*record);
        if (!copy || !can_examine(*copy)) {
            continue;
        }
        Result<DecryptedInfo> opened =
            decrypt_stream(*copy, password, [](const uint8_t*, size_t) { return Status{}; });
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

Status probe_password(const std::vector<FileRecord>& records, const ArchiveLayout& layout,
                      const std::string& password) {
    std::vector<const FileRecord*> pointers;
    pointers.reserve(records.size());
    for (const FileRecord& record : records) {
        pointers.push_back(&record);
    }
    return probe_password(std::move(pointers), layout, password);
}

}  // namespace kivo
