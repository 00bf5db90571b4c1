/*
 * Decides which archived copies stay in use and which records no longer have a file. For one file
 * the checks run from cheap to dear: `may_reuse` compares recorded facts before the file is read,
 * and `copy_stands_for` looks at the copy once a digest is known, using the names gathered by
 * `list_kept_versions`. After the files are matched, `vanished_records` and `records_kept_unread`
 * go over the records left unmatched, both indexing `matched` by record position. The functions
 * hold no state between calls.
 */
#include "archive/reuse_rule.h"

#include <unordered_set>

#include "archive/confined_copies.h"
#include "crypto/encrypted_file.h"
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
    // Keeps the permission, set-ID and sticky bits and drops anything above them. A read-only 0444
    // becomes 0644 on Windows and stays 0444 elsewhere.
    uint32_t bits = source_permissions & 07777;
    return native_path_style() == PathStyle::Windows ? bits | 0200 : bits;
}

bool copy_stands_for(const ArchiveLayout& layout, const PreviousRecord& previous,
                     const Sha256Digest& digest, uint32_t source_permissions,
                     const NameSet& kept_versions, CopyFolders& folders) {
    // A record without a digest proves nothing about the bytes, so its copy cannot stand for the
    // file.
    if (!previous.digest || digest != *previous.digest) {
        return false;
    }
    std::optional<fs::path> copy = layout.copy_path(previous.relative_path);
    if (!copy) {
        return false;
    }
    // Reached without following a link: a copy behind one is no copy of ours.
    Result<std::optional<FileInfo>> found = folders.info(layout, *copy);
    if (!found || !found->has_value()) {
        return false;
    }
    const FileInfo& info = **found;
    const uint32_t bits = archived_permissions(source_permissions);
    // A record that names no permissions passes through `value_or(bits)`, leaving only the copy's
    // own bits to decide. Encrypted copies skip both comparisons.
    if (info.kind != FileInfo::Kind::regular ||
        (!layout.encrypted() &&
         (info.permissions != bits || previous.permissions.value_or(bits) != bits))) {
        return false;
    }
    // A copy cut short or replaced in the archive is no longer the record's.
    const uint64_t stored_size = static_cast<uint64_t>(previous.file_size) +
                                 (layout.encrypted() ? k_encrypted_file_overhead : 0);
    if (info.size != stored_size) {
        return false;
    }
    if (kept_versions.empty()) {
        return true;
    }
    std::optional<std::string> set_aside =
        ArchiveLayout::version_name(previous.relative_path, to_hex(digest));
    // The version name is made from path and digest, so finding it in the folder means these very
    // bytes were moved away from the path. Where no such name can be formed, the copy counts as
    // not set aside.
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
    // The set and `last_folder` hold views, so the texts behind `kept_text` must stay in place
    // until the function returns.
    for (size_t i = 0; i < kept_count; ++i) {
        const std::string_view text = kept_text(i);
        const size_t last = text.rfind(k_separator);
        if (last == std::string_view::npos || text.substr(0, last) == last_folder) {
            continue;
        }
        last_folder = text.substr(0, last);
        // Adds every folder on the way: `a/b/c.txt` gives `a` and `a/b`.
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
        // A record for the file `docs` is passed over when `docs/a.txt` is now kept, since that
        // name is a folder in use. A path listed twice with neither record matched yields both
        // records.
        if (!is_matched && kept_folders.count(record.relative_path) == 0) {
            vanished.push_back(record);
        }
    }
    return vanished;
}

std::optional<std::string> emptied_source_refusal(const Repository& repository, size_t found,
                                                  const std::optional<ArchiveSession>& latest,
                                                  bool allow_empty) {
    // `latest` is tested before its count is read. A last session that archived no files does not
    // hold the run back, so an empty source then passes.
    if (allow_empty || !repository.one_way_sync || found != 0 || !latest ||
        latest->file_count <= 0) {
        return std::nullopt;
    }
    return "No files found in '" + repository.path + "', where the last session archived " +
           std::to_string(latest->file_count) +
           ": is a drive missing? The archive is kept; to empty it, run again with --allow-empty";
}

std::vector<size_t> records_kept_unread(const PreviousRecords& previous,
                                        const std::vector<bool>& matched,
                                        const std::vector<std::string>& unreadable,
                                        const NameSet& in_doubt) {
    std::vector<size_t> kept;
    if (unreadable.empty()) {
        return kept;
    }
    constexpr char k_separator = static_cast<char>(fs::path::preferred_separator);
    // Borrows the strings of `unreadable`, which outlives the set.
    const std::unordered_set<std::string_view> refused(unreadable.begin(), unreadable.end());
    for (size_t i = 0; i < previous.record_count(); ++i) {
        if (matched[i]) {
            continue;
        }
        const PreviousRecord record = previous.record(i);
        const std::string_view text = record.relative_path;
        // A path listed twice in the session is kept once, through the record a lookup finds.
        const std::optional<PreviousRecord> found = previous.find(text);
        if (!found || found->index != i || in_doubt.count(std::string(text)) != 0) {
            continue;
        }
        bool below_refused = refused.count(text) != 0;
        // Tests whole components from the top: for `a/b/c` it asks about `a`, then `a/b`, so a
        // refused `a/b` does not take in `a/bc`.
        for (size_t end = text.find(k_separator); !below_refused && end != std::string_view::npos;
             end = text.find(k_separator, end + 1)) {
            below_refused = refused.count(text.substr(0, end)) != 0;
        }
        if (below_refused) {
            kept.push_back(i);
        }
    }
    return kept;
}

}  // namespace kivo
