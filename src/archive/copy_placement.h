// Putting a run's staged copies in place in the repository archive folder.
// A copy that a kept session still names is set aside into the versions folder
// before a newer copy replaces it, so every kept session stays restorable to
// its own bytes; a path that changed kind (a file that became a folder, or the
// other way) is cleared on the calling thread first, so the parallel renames
// never race over a folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/archive_layout.h"
#include "crypto/primitives.h"
#include "platform/result.h"

namespace kivo {

// One staged copy: its relative path text (its copy name, relative to the
// staging folder and to the repository archive folder alike, follows from it)
// and its content, borrowed from the caller.
struct StagedCopy {
    std::string_view relative_text;
    const Sha256Digest* digest = nullptr;
};

// The content (SHA-256 hex) that a kept session records for the archived copy
// of a path, or none when no kept session names that path; an error when the
// catalog cannot tell (the copy is then left as it is). Only ever called on
// the calling thread of place_staged_copies.
using RecordedContent = std::function<Result<std::optional<std::string>>(std::string_view text)>;

// Moves every staged copy over its older copy (an atomic rename each; a new
// folder that holds exactly the run's copies below it moves in whole). The
// versions folder must exist. Error: the OS error text of the earliest copy (in
// the given order) that could not be put in place, or "Unsafe path in archive
// record: '{text}'" for a text that names no copy, or the error of
// `recorded_content`.
Status place_staged_copies(const ArchiveLayout& layout, const std::filesystem::path& staging_folder,
                           const std::vector<StagedCopy>& staged,
                           const RecordedContent& recorded_content);

// Undoes what a run that never committed left of its placing, for the paths
// its journal names: a copy that no kept session names goes (a dead copy only
// takes the space), and a set-aside copy of what a kept session records goes
// back to its place. Every step that cannot be done is passed over: the paths
// stay in doubt through the journal.
void undo_uncommitted_placing(const ArchiveLayout& layout,
                              const std::unordered_set<std::string>& journal_texts,
                              const RecordedContent& recorded_content);

}  // namespace kivo
