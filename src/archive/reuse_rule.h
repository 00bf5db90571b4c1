// When a run may keep an archived copy instead of making a new one, and which
// copies a one-way run deletes: the rules a backup run and its dry run share,
// so that a dry run never says "unchanged" where the run copies again.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/archive_layout.h"
#include "archive/confined_copies.h"
#include "archive/previous_records.h"
#include "db/catalog.h"
#include "platform/file.h"

namespace kivo {

using NameSet = std::unordered_set<std::string>;

// A file's modification time as a record holds it: whole seconds, 0 before 1970.
int64_t recorded_mtime(const FileInfo& info);

// Before the file is read: only a file whose size and time match its previous
// record, and whose path no stopped run left in doubt, can keep its copy.
bool may_reuse(const PreviousRecord& previous, const FileInfo& info, const NameSet& in_doubt);

// After it was hashed: the archived copy stands for the file when the digest
// matches the record, the copy is a regular file (never a link) of the size
// the record gives (encrypted: plus the format's overhead) with, for plain
// copies, the permission bits a new copy would get (and the record names the
// same bits, when it names any), and the record's bytes were not set aside
// (then its path holds other bytes).
// The copy is looked at through `folders`, the calling worker's.
bool copy_stands_for(const ArchiveLayout& layout, const PreviousRecord& previous,
                     const Sha256Digest& digest, uint32_t source_permissions,
                     const NameSet& kept_versions, CopyFolders& folders);

// The permission bits a plain copy keeps: the source's, except that on Windows
// a copy never becomes read-only, or no later run could replace it.
uint32_t archived_permissions(uint32_t source_permissions);

// The names in the versions folder now; empty when there is none.
NameSet list_kept_versions(const ArchiveLayout& layout);

// The records whose paths a run no longer archives, in catalog order, given
// which records the run's files matched (`matched[i]` for record i) and the
// run's relative path texts (`kept_text(0)` to `kept_text(kept_count - 1)`):
// a path that became a folder of archived files is kept.
std::vector<PreviousRecord> vanished_records(
    const PreviousRecords& previous, const std::vector<bool>& matched, size_t kept_count,
    const std::function<std::string_view(size_t)>& kept_text);

// A one-way run that finds no file where the latest session archived some
// would delete every archived copy; most often the source is the empty mount
// point of a drive that is not there. The refusal, or none when the run may
// go on: a snapshot repository, files found, or the emptying confirmed.
std::optional<std::string> emptied_source_refusal(const Repository& repository, size_t found,
                                                  const std::optional<ArchiveSession>& latest,
                                                  bool allow_empty);

// The previous records that no file of the run matched and that lie at or
// below one of `unreadable` (files and folders the system refused to read,
// relative texts with the platform's separator): the run records them again
// as they were, so a file that cannot be read for a while (locked, or its
// folder closed to us) keeps its last copy instead of losing it. A record in
// doubt is not kept: its copy may hold other bytes.
std::vector<size_t> records_kept_unread(const PreviousRecords& previous,
                                        const std::vector<bool>& matched,
                                        const std::vector<std::string>& unreadable,
                                        const NameSet& in_doubt);

}  // namespace kivo
