// The per-file work of a backup run: metadata, the reuse test and, when the
// archived copy cannot be reused, a new copy (plain or encrypted) in the
// staging folder. Safe to run for several files at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/archive_layout.h"
#include "archive/previous_records.h"
#include "archive/reuse_rule.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// Checks once per run, before the first new encrypted copy is made, that the
// password opens the repository's existing copies, so that a mistyped password
// never splits an archive between two passwords.
class PasswordCheck {
  public:
    // `records`: the previous session's, whose copies the password must open.
    PasswordCheck(const ArchiveLayout& layout, const std::vector<FileRecord>& records,
                  std::string repository_name)
        : m_layout(layout), m_records(records), m_name(std::move(repository_name)) {}

    // Success, or "Encryption password does not match the archived files of '{name}'".
    Status ensure(const std::string& password);

  private:
    const ArchiveLayout& m_layout;
    const std::vector<FileRecord>& m_records;
    std::string m_name;
    std::once_flag m_once;
    Status m_outcome;
};

// What every file of one run shares; read-only while files are worked on.
struct RunContext {
    std::filesystem::path source_root;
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
};

// One file's outcome: the values of its record, where its new copy was staged
// when this run made one, or why it was left out.
struct PendingFile {
    std::string relative_text;
    int64_t file_size = 0;
    int64_t mtime = 0;
    std::string sha256_hash;
    std::optional<std::string> iv;
    std::optional<std::string> salt;
    bool staged = false;                  // a new copy is in the staging folder, at its copy name
    std::optional<std::string> left_out;  // a warning line: the file is not recorded
};

// What one worker thread keeps from file to file within one run.
struct WorkerScratch {
    std::vector<char> buffer;
    std::filesystem::path made_folder;  // the last folder this worker made or found
};

// Works one file of the run, given its relative path text (platform
// separators). Errors: the per-file texts of a backup run.
Result<PendingFile> archive_file(const RunContext& context, std::string relative_text,
                                 WorkerScratch& scratch);

}  // namespace kivo
