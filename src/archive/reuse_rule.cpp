#include "archive/reuse_rule.h"

#include "platform/dir_list.h"
#include "platform/fs.h"
#include "platform/path_style.h"
#include "platform/text.h"

namespace kivo {

int64_t recorded_mtime(const FileInfo& info) {
    return info.mtime_seconds < 0 ? 0 : info.mtime_seconds;
}

bool may_reuse(const FileRecord& previous, const FileInfo& info, const NameSet& in_doubt) {
    return previous.file_size == static_cast<int64_t>(info.size) &&
           previous.mtime == recorded_mtime(info) && in_doubt.count(previous.relative_path) == 0;
}

uint32_t archived_permissions(uint32_t source_permissions) {
    uint32_t bits = source_permissions & 07777;
    return native_path_style() == PathStyle::Windows ? bits | 0200 : bits;
}

bool copy_stands_for(const ArchiveLayout& layout, const FileRecord& previous,
                     std::string_view digest, uint32_t source_permissions,
                     const NameSet& kept_versions) {
    if (digest != previous.sha256_hash) {
        return false;
    }
    std::optional<fs::path> copy = layout.copy_path(previous.relative_path);
    if (!copy) {
        return false;
    }
    Result<FileInfo> info = file_info(*copy, LinkPolicy::refuse);
    if (!info || info->kind != FileInfo::Kind::regular ||
        (!layout.encrypted() && info->permissions != archived_permissions(source_permissions))) {
        return false;
    }
    if (kept_versions.empty()) {
        return true;
    }
    std::optional<std::string> set_aside =
        ArchiveLayout::version_name(previous.relative_path, previous.sha256_hash);
    return !set_aside || kept_versions.count(*set_aside) == 0;
}

NameSet list_kept_versions(const ArchiveLayout& layout) {
    NameSet names;
    if (Result<std::vector<FolderEntry>> versions = list_folder(layout.versions_folder())) {
        for (const FolderEntry& entry : *versions) {
            names.insert(path_to_text(entry.name));
        }
    }
    return names;
}

std::vector<const FileRecord*> vanished_records(const std::vector<FileRecord>& records,
                                                const std::vector<std::string_view>& kept_texts) {
    constexpr char k_separator = static_cast<char>(fs::path::preferred_separator);
    std::unordered_set<std::string_view> kept;
    for (std::string_view text : kept_texts) {
        kept.insert(text);
        for (size_t end = text.find(k_separator); end != std::string_view::npos;
             end = text.find(k_separator, end + 1)) {
            kept.insert(text.substr(0, end));
        }
    }
    std::vector<const FileRecord*> vanished;
    for (const FileRecord& record : records) {
        if (kept.count(record.relative_path) == 0) {
            vanished.push_back(&record);
        }
    }
    return vanished;
}

}  // namespace kivo
