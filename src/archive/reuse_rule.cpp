#include "archive/reuse_rule.h"

#include <unordered_set>

#include "archive/confined_copies.h"
#include "crypto/primitives.h"
#include "platform/dir_list.h"
#include "platform/fs.h"
#include "platform/path_style.h"
#include "platform/text.h"

namespace kivo {

int64_t recorded_mtime(const FileInfo& info) {
    return info.mtime_seconds < 0 ? 0 : info.mtime_seconds;
}

bool may_reuse(const PreviousRecord& previous, const FileInfo& info, const NameSet& in_doubt) {
    return previous.file_size == static_cast<int64_t>(info.size) &&
           previous.mtime == recorded_mtime(info) &&
           (in_doubt.empty() || in_doubt.count(std::string(previous.relative_path)) == 0);
}

uint32_t archived_permissions(uint32_t source_permissions) {
    uint32_t bits = source_permissions & 07777;
    return native_path_style() == PathStyle::Windows ? bits | 0200 : bits;
}

bool copy_stands_for(const ArchiveLayout& layout, const PreviousRecord& previous,
                     const Sha256Digest& digest, uint32_t source_permissions,
                     const NameSet& kept_versions) {
    if (!previous.digest || digest != *previous.digest) {
        return false;
    }
    std::optional<fs::path> copy = layout.copy_path(previous.relative_path);
    if (!copy) {
        return false;
    }
    // Reached without following a link: a copy behind one is no copy of ours.
    Result<std::optional<FileInfo>> found = copy_info(layout, *copy);
    const std::optional<FileInfo> info = found ? *found : std::nullopt;
    if (!info || info->kind != FileInfo::Kind::regular ||
        (!layout.encrypted() && info->permissions != archived_permissions(source_permissions))) {
        return false;
    }
    if (kept_versions.empty()) {
        return true;
    }
    std::optional<std::string> set_aside =
        ArchiveLayout::version_name(previous.relative_path, to_hex(digest));
    return !set_aside || kept_versions.count(*set_aside) == 0;
}

NameSet list_kept_versions(const ArchiveLayout& layout) {
    NameSet names;
    // Only a real folder of ours is listed, never what a link there leads to.
    Result<std::optional<FileInfo>> folder = copy_info(layout, layout.versions_folder());
    if (!folder || !folder->has_value() || (*folder)->kind != FileInfo::Kind::directory) {
        return names;
    }
    if (Result<std::vector<FolderEntry>> versions = list_folder(layout.versions_folder())) {
        for (const FolderEntry& entry : *versions) {
            names.insert(path_to_text(entry.name));
        }
    }
    return names;
}

std::vector<PreviousRecord> vanished_records(
    const PreviousRecords& previous, const std::vector<bool>& matched, size_t kept_count,
    const std::function<std::string_view(size_t)>& kept_text) {
    constexpr char k_separator = static_cast<char>(fs::path::preferred_separator);
    // The folders that hold a kept file: far fewer than the files, and a walk
    // lists a folder's files together, so each is usually added once.
    std::unordered_set<std::string_view> kept_folders;
    std::string_view last_folder;
    for (size_t i = 0; i < kept_count; ++i) {
        const std::string_view text = kept_text(i);
        const size_t last = text.rfind(k_separator);
        if (last == std::string_view::npos || text.substr(0, last) == last_folder) {
            continue;
        }
        last_folder = text.substr(0, last);
        for (size_t end = text.find(k_separator); end != std::string_view::npos;
             end = text.find(k_separator, end + 1)) {
            kept_folders.insert(text.substr(0, end));
        }
    }
    std::vector<PreviousRecord> vanished;
    for (size_t i = 0; i < previous.record_count(); ++i) {
        PreviousRecord record = previous.record(i);
        if (matched[i]) {
            continue;
        }
        // A path listed twice in the session counts as matched through its later record.
        std::optional<PreviousRecord> latest = previous.find(record.relative_path);
        const bool is_matched = latest && matched[latest->index];
        if (!is_matched && kept_folders.count(record.relative_path) == 0) {
            vanished.push_back(record);
        }
    }
    return vanished;
}

}  // namespace kivo
