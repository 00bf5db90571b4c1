// When a run may keep an archived copy instead of making a new one, and which
// copies a one-way run deletes: the rules a backup run and its dry run share,
// so that a dry run never says "unchanged" where the run copies again.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/archive_layout.h"
#include "db/catalog.h"
#include "platform/file.h"

namespace kivo {

using NameSet = std::unordered_set<std::string>;

// A file's modification time as a record holds it: whole seconds, 0 before 1970.
int64_t recorded_mtime(const FileInfo& info);

// Before the file is read: only a file whose size and time match its previous
// record, and whose path no stopped run left in doubt, can keep its copy.
bool may_reuse(const FileRecord& previous, const FileInfo& info, const NameSet& in_doubt);

// After it was hashed: the archived copy stands for the file when the digest
// matches the record, the copy is a regular file (never a link) with, for
// plain copies, the permission bits a new copy would get, and the record's
// bytes were not set aside (then its path holds other bytes).
bool copy_stands_for(const ArchiveLayout& layout, const FileRecord& previous,
                     std::string_view digest, uint32_t source_permissions,
                     const NameSet& kept_versions);

// The permission bits a plain copy keeps: the source's, except that on Windows
// a copy never becomes read-only, or no later run could replace it.
uint32_t archived_permissions(uint32_t source_permissions);

// The names in the versions folder now; empty when there is none.
NameSet list_kept_versions(const ArchiveLayout& layout);

// The records whose paths a run with these relative path texts no longer
// archives; a path that became a folder of archived files is kept.
std::vector<const FileRecord*> vanished_records(const std::vector<FileRecord>& records,
                                                const std::vector<std::string_view>& kept_texts);

}  // namespace kivo
