// The journal of the paths whose archived copies a run replaces before its
// session is committed. Written and flushed before the first copy is put in
// place and cleared after the commit, so a run that failed or was stopped in
// between leaves the names of the copies that may no longer match the newest
// committed session, and the next run copies those paths anew instead of
// reusing them.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "archive/archive_layout.h"
#include "platform/result.h"

namespace kivo {

using PathSet = std::unordered_set<std::string>;

// The relative path texts in the journal; empty when there is none. Error: the
// OS error text of a journal that exists but cannot be read.
Result<PathSet> read_placing_journal(const std::filesystem::path& journal);

// The journal of the repository archive folder of `layout`, read without
// following a link on the way; a journal reached only through a link is none.
Result<PathSet> read_placing_journal(const ArchiveLayout& layout);

// Writes the texts (NUL-separated, since a name may hold a line break) to a
// temporary file in the versions folder of `layout`, flushes it, renames it
// over the journal and flushes the folder, never through a link. The folder
// must exist. Error: the OS error text.
Status write_placing_journal(const ArchiveLayout& layout, const PathSet& texts);

// The same for the texts of `texts` and `more(0)` to `more(more_count - 1)`
// (a large run's new copies, never gathered into a set or a list of their own).
Status write_placing_journal(const ArchiveLayout& layout, const PathSet& texts, size_t more_count,
                             const std::function<std::string_view(size_t)>& more);

// Removes the journal, never through a link; a missing one is fine. Error:
// the OS error text.
Status clear_placing_journal(const ArchiveLayout& layout);

}  // namespace kivo
