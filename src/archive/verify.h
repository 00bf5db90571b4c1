// Verification of an archive session: every record's stored copy is there and
// holds the bytes the record names. Reads only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_folder.h"
#include "archive/progress.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// How deep the check of each copy went.
enum class VerifyDepth {
    content,       // plain copies hashed, encrypted copies decrypted and hashed
    presence_size  // encrypted copies without a password: existence and size only
};

struct VerifyOutcome {
    size_t file_count = 0;       // records of the session
    uint64_t bytes_checked = 0;  // plain bytes the records name
    VerifyDepth depth = VerifyDepth::content;
    std::vector<std::string> problems;  // one line per copy that does not hold, record order
    // The relative path texts of those records, in the same order: those
    // whose bytes belong in the newest copy of their path, which a run makes
    // again, and those whose bytes are in a set-aside older version, which no
    // run makes again. A record whose path could leave the folder is in neither.
    std::vector<std::string> failed_paths;
    std::vector<std::string> failed_versions;
    // Of several sessions (verify_sessions): their ids, newest first, and their
    // records; file_count and bytes_checked are then of the distinct copies.
    std::vector<int64_t> sessions;
    size_t record_count = 0;

    bool ok() const { return problems.empty(); }
};

// Checks every record of session `session_id` of `repository`. Plain copies are
// hashed; encrypted copies are decrypted in memory (tag and SHA-256 of the
// plaintext) when `password` is given, else only their existence and size are
// checked. Problem lines: "Missing copy of '{path}'", "Unreadable copy of
// '{path}': {error}", "Wrong size of the copy of '{path}': {n} bytes, expected
// {m}", "Damaged copy of '{path}': {why}", "Unsafe path in archive record:
// '{path}'". Errors (nothing was checked): "Archive session {id} not found for
// '{name}'", catalog read errors, and the decryption error when the password
// opens none of the two smallest copies.
Result<VerifyOutcome> verify_session(const Repository& repository, int64_t session_id,
                                     const ArchiveFolder& archive, Catalog& catalog,
                                     const std::optional<std::string>& password,
                                     const ProgressSink& progress = {});

// The same over every kept session of `repository`, each distinct copy (a
// stored copy with the bytes its records name) read once however many
// sessions name it; a problem line ends with the sessions that name the copy
// (" (sessions 3, 5)"). Errors: catalog read errors, "No archive history found
// for '{name}'" when no session is kept, and the decryption error when the
// password opens none of the smallest copies.
Result<VerifyOutcome> verify_sessions(const Repository& repository, const ArchiveFolder& archive,
                                      Catalog& catalog, const std::optional<std::string>& password,
                                      const ProgressSink& progress = {});

}  // namespace kivo
