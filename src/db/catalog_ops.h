// The catalog operations: every read and write of catalog rows, one statement
// each. Error texts name the failed step: "{step}: {SQLite's message}".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// The new repository's id. Error: "Failed to add repository: ...".
Result<int64_t> add_repository(Catalog& catalog, const std::string& name, const std::string& path,
                               bool encrypt, bool one_way_sync);

// Every repository, ascending id.
Result<std::vector<Repository>> list_repositories(Catalog& catalog);

// The repository whose path equals `path` byte for byte, or none.
Result<std::optional<Repository>> find_repository_by_path(Catalog& catalog,
                                                          const std::string& path);

// Deletes the repository with its sessions and their file records.
Status delete_repository(Catalog& catalog, int64_t repo_id);

// The newest session of the repository (highest id), or none.
Result<std::optional<ArchiveSession>> latest_archive_session(Catalog& catalog, int64_t repo_id);

// Every session of the repository, newest (highest id) first.
Result<std::vector<ArchiveSession>> list_archive_sessions(Catalog& catalog, int64_t repo_id);

// The newest session of the repository other than `skip_id`, or none.
Result<std::optional<ArchiveSession>> previous_archive_session(Catalog& catalog, int64_t repo_id,
                                                               int64_t skip_id);

// The session with the given id, whichever repository it belongs to, or none.
Result<std::optional<ArchiveSession>> find_archive_session(Catalog& catalog, int64_t session_id);

// The new session's id; its timestamp is the catalog timestamp of now.
Result<int64_t> create_archive_session(Catalog& catalog, int64_t repo_id, int64_t file_count,
                                       int64_t total_size,
                                       const std::optional<std::string>& master_hash);

Status insert_file_record(Catalog& catalog, int64_t archive_id, const std::string& relative_path,
                          int64_t file_size, int64_t mtime, const std::string& sha256_hash,
                          const std::optional<std::string>& iv,
                          const std::optional<std::string>& salt);  // no permission bits

// The fields of one new file record, borrowed from the caller.
struct NewFileRecord {
    std::string_view relative_path;
    int64_t file_size = 0;
    int64_t mtime = 0;
    std::string_view sha256_hash;
    std::optional<std::string_view> iv;
    std::optional<std::string_view> salt;
    std::optional<uint32_t> permissions;  // plain files only
};

// Inserts the session's records `record(0)` to `record(count - 1)` in order,
// as insert_file_record would one by one, with one prepared statement.
// Error: "Failed to insert file record: ..." of the first that fails.
Status insert_file_records(Catalog& catalog, int64_t archive_id, size_t count,
                           const std::function<NewFileRecord(size_t)>& record);

// Every file record of the session, ascending id.
Result<std::vector<FileRecord>> list_file_records(Catalog& catalog, int64_t archive_id);

// Hands every file record of the session to `visit`, ascending id, one at a
// time, so a large session is never held whole. The errors of
// list_file_records; a record `visit` has seen stays seen when a later row fails.
Status visit_file_records(Catalog& catalog, int64_t archive_id,
                          const std::function<void(const FileRecord&)>& visit);

// A record of a session that the catalog holds but cannot give: its row fails
// to map, or a damaged page of the file hides it.
struct UnreadableRecord {
    std::optional<int64_t> id;  // none when the damage hides which records are lost
    std::string error;          // "Error mapping file record row: {why}"
};

// visit_file_records that reads past what it cannot read: a record whose row
// fails to map goes to `unreadable` instead, and when a damaged page ends the
// reading, the records after it are read one by one by the ids the index by
// session holds (or, that index damaged too, by a scan of the table), those
// that still fail going to `unreadable`. Each record is handed over once, to
// one of the two. Errors: the query cannot be started.
Status visit_readable_file_records(Catalog& catalog, int64_t archive_id,
                                   const std::function<void(const FileRecord&)>& visit,
                                   const std::function<void(const UnreadableRecord&)>& unreadable);

// visit_file_records in path order (bytewise), for listings and comparisons.
Status visit_file_records_by_path(Catalog& catalog, int64_t archive_id,
                                  const std::function<void(const FileRecord&)>& visit);

// The records of two sessions together in path order; the records of one path
// come side by side, the lower session id first. The errors of list_file_records.
Status visit_file_records_of_two_sessions(Catalog& catalog, int64_t first_id, int64_t second_id,
                                          const std::function<void(const FileRecord&)>& visit);

// Every path a session of the repository has recorded, each once, in path
// order, from the table of recorded paths: it may also hold paths that only
// forgotten sessions recorded, which no session holds any more (until the
// repository keeps one session only, or is removed).
// Error: "Failed to query recorded paths: ...".
Status visit_recorded_paths(Catalog& catalog, int64_t repo_id,
                            const std::function<void(const std::string&)>& visit);

// What the index by session and path holds of one record of one of the paths
// asked about.
struct PathHolder {
    int64_t archive_id = 0;
    size_t path = 0;  // its index among the paths asked about
    int64_t file_size = 0;
};

// The session and size of every record of each of `paths` in each of
// `session_ids`, read from the index alone: one lookup per session and path,
// session by session, so that with the paths in path order each session's
// part of the index is read forward once. The errors of list_file_records.
Status visit_holders_of_paths(Catalog& catalog, const std::vector<int64_t>& session_ids,
                              const std::vector<std::string>& paths,
                              const std::function<void(const PathHolder&)>& visit);

// The record of `relative_path` in the newest session of the repository that
// lists it, or none.
Result<std::optional<FileRecord>> newest_file_record_of_path(Catalog& catalog, int64_t repo_id,
                                                             const std::string& relative_path);

// Deletes the session `session_id` of the repository with its file records;
// no such session is success. Error: "Failed to delete archive session: ...".
Status delete_archive_session(Catalog& catalog, int64_t repo_id, int64_t session_id);

// Deletes every session of the repository but `keep_id` and the recorded paths
// that session does not hold, then compacts the file (VACUUM, whose outcome is
// ignored).
Status delete_older_archive_sessions(Catalog& catalog, int64_t repo_id, int64_t keep_id);

}  // namespace kivo
