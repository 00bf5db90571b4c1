// The per-file work of a backup run: metadata, the reuse test and, when the
// archived copy cannot be reused, a new copy (plain or encrypted) in the
// staging folder. Safe to run for several files at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/archive_layout.h"
#include "archive/confined_copies.h"
#include "archive/previous_records.h"
#include "archive/reuse_rule.h"
#include "archive/source_file.h"
#include "crypto/primitives.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// Checks once per run, before the first new encrypted copy is made, that the
// password opens the repository's existing copies, so that a mistyped password
// never splits an archive between two passwords.
class PasswordCheck {
  public:
    // `records`: the previous session's, whose copies the password must open.
    // `in_doubt`: the paths whose copies are not tried (known damaged or replaced).
    // `source_root`: the repository's folder, whose files may tell the
    // password when no copy opens.
    PasswordCheck(const ArchiveLayout& layout, const PreviousRecords& records,
                  const NameSet& in_doubt, std::string repository_name,
                  std::filesystem::path source_root)
        : m_layout(layout),
          m_records(records),
          m_in_doubt(in_doubt),
          m_name(std::move(repository_name)),
          m_source_root(std::move(source_root)) {}

    // Tries the password now (once per run) and gives the records whose copies
    // it found damaged; none when the password was refused.
    std::vector<size_t> damaged_copies(const std::string& password);

    // Success, or "Encryption password does not match the archived files of
    // '{name}'; or these copies are damaged: ...".
    Status ensure(const std::string& password);

  private:
    const ArchiveLayout& m_layout;
    const PreviousRecords& m_records;
    const NameSet& m_in_doubt;
    std::string m_name;
    std::filesystem::path m_source_root;
    std::once_flag m_once;
    Status m_outcome;
    std::vector<size_t> m_damaged;
};

// What every file of one run shares; read-only while files are worked on.
struct RunContext {
    std::filesystem::path source_root;
    // The repository root, open: every file is opened below it, never through a link.
    const ConfinedFolder* source_folder = nullptr;
    const ArchiveLayout* layout = nullptr;
    std::filesystem::path staging_folder;
    const std::optional<std::string>* password = nullptr;
    const PreviousRecords* previous = nullptr;
    // Paths whose archived copy may not match any record (an earlier run
    // stopped between placing copies and its commit): never reused.
    const NameSet* uncertain = nullptr;
    // The names in the versions folder when the run began.
    const NameSet* kept_versions = nullptr;
    PasswordCheck* password_check = nullptr;
    // A test's way in after each read of a file for its copy (1 for the first).
    const std::function<void(std::string_view, int)>* after_read_pass = nullptr;
};

// How often a file that changes while it is read is read for its copy.
inline constexpr int k_read_passes = 3;

// The iv and salt texts of a new encrypted copy.
struct Sealing {
    std::string iv;
    std::string salt;
};

// A copy this run made in the staging folder: the values of its record, kept
// small (the digest as its 32 bytes) since a first run holds one per file.
struct NewCopy {
    int64_t file_size = 0;
    int64_t mtime = 0;
    Sha256Digest digest{};
    std::unique_ptr<Sealing> sealing;     // encrypted copies only
    std::optional<uint32_t> permissions;  // plain copies only: the bits they were given
};

// One file's outcome: its previous record reused, a new copy staged at its
// copy name, or left out with a warning line (the file is not recorded).
struct FileWork {
    std::optional<size_t> previous;  // index of its path's previous record, if any
    // When a plain record stands: the bits of its copy, which its new record names.
    std::optional<uint32_t> kept_permissions;
    std::optional<NewCopy> copy;
    std::optional<LeftOutFile> left_out;
    // A copy kept although the file changed during each of its reads: the warning.
    std::optional<std::string> changed_while_read;
};

// What one worker thread keeps from file to file within one run.
struct WorkerScratch {
    std::vector<char> buffer;
    SourceOpener opener;
    CopyFolders copies;                 // where it looks at the archived copies
    std::filesystem::path made_folder;  // the last folder this worker made or found
};

// Works one file of the run, given its relative path text (platform
// separators). Errors: the per-file texts of a backup run.
Result<FileWork> archive_file(const RunContext& context, std::string_view relative_text,
                              WorkerScratch& scratch);

}  // namespace kivo
