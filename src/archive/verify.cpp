/*
 * Checks archived copies against the catalog's records, for one session or for all sessions of a
 * repository. Both entry points load records, resolve the layout, probe a usable password and then
 * run `check_copy` over a worker pool. Each item has its own slot in `problems`, and the slots are
 * turned into problem lines and path lists once the pool is done. A faulty copy is a line in the
 * outcome, while an error result means the check could not be carried out.
 */
#include "archive/verify.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "archive/archive_folder.h"
#include "archive/confined_copies.h"
#include "archive/file_copy.h"
#include "archive/password_check.h"
#include "archive/password_probe.h"
#include "archive/work_pool.h"
#include "crypto/encrypted_file.h"
#include "db/catalog_ops.h"
#include "platform/dir_list.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/name_text.h"
#include "platform/text.h"

namespace kivo {

namespace {

std::string quoted(const std::string& path) {
    return "'" + shown_name_text(path) + "'";
}

// The problem with one record's copy, or none when it holds.
std::optional<std::string> check_copy(const FileRecord& record, const ArchiveLayout& layout,
                                      const std::optional<std::string>& password,
                                      std::vector<char>& buffer) {
    const std::string shown = quoted(record.relative_path);
    std::optional<fs::path> copy = layout.stored_copy(record);
    if (!copy) {
        return "Unsafe path in archive record: " + shown;
    }
    // A copy reached only through a link is missing: it is no copy of ours.
    Result<std::optional<FileInfo>> found = copy_info(layout, *copy);
    // A lookup that failed says nothing about whether the copy exists, so it is reported apart
    // from a missing one.
    if (!found) {
        return "Unreadable copy of " + shown + ": " + found.error();
    }
    if (!found->has_value()) {
        return "Missing copy of " + shown;
    }
    const std::optional<FileInfo>& info = *found;
    if (info->kind != FileInfo::Kind::regular) {
        return "Unreadable copy of " + shown + ": " + k_not_regular_file;
    }
    // A negative size in a record counts as 0 before the cast, which would otherwise turn it into
    // a huge number. An encrypted copy is longer than its file by the fixed overhead.
    const uint64_t expected = static_cast<uint64_t>(std::max<int64_t>(record.file_size, 0)) +
                              (layout.encrypted() ? k_encrypted_file_overhead : 0);
    if (info->size != expected) {
        return "Wrong size of the copy of " + shown + ": " + std::to_string(info->size) +
               " bytes, expected " + std::to_string(expected);
    }
    // Without the password the content cannot be read, so presence, kind and size are all that is
    // checked; the callers then report `VerifyDepth::presence_size`.
    if (layout.encrypted() && !password) {
        return std::nullopt;
    }
    std::string digest;
    if (layout.encrypted()) {
        // The decrypted bytes are thrown away; the call is made for its authentication and for the
        // digest it returns.
        Result<DecryptedInfo> opened =
            decrypt_copy(layout, *copy, *password, [](const uint8_t*, size_t) { return Status{}; });
        if (!opened && opened.error() == k_authentication_failed) {
            return "Copy of " + shown + " is " + std::string(k_authentication_failed);
        }
        if (!opened) {
            return "Damaged copy of " + shown + ": " + opened.error();
        }
        digest = std::move(opened->sha256_hex);
    } else {
        Result<File> reader = open_copy(layout, *copy);
        // A failed open is carried on as a failed digest, so both end in the one message below.
        Result<FileDigest> hashed =
            reader ? hash_open_file(*reader, buffer) : Result<FileDigest>(error(reader.error()));
        if (!hashed) {
            return "Unreadable copy of " + shown + ": " + hashed.error();
        }
        digest = std::move(hashed->sha256_hex);
    }
    // The record names one digest whichever way the copy is stored, so one comparison serves
    // encrypted and plain copies.
    if (digest != record.sha256_hash) {
        return "Damaged copy of " + shown + ": its content does not match the record";
    }
    return std::nullopt;
}

}  // namespace

Result<VerifyOutcome> verify_session(const Repository& repository, int64_t session_id,
                                     const ArchiveFolder& archive, Catalog& catalog,
                                     const std::optional<std::string>& password,
                                     const ProgressSink& progress) {
    Result<std::optional<ArchiveSession>> session = find_archive_session(catalog, session_id);
    KIVO_TRY(session);
    // A session of another repository gets the same answer as one that does not exist, so its
    // records are never looked up in this repository's layout.
    if (!session->has_value() || (*session)->repo_id != repository.id) {
        return error("Archive session " + std::to_string(session_id) + " not found for '" +
                     repository.name + "'");
    }
    Result<std::vector<FileRecord>> records = list_file_records(catalog, session_id);
    KIVO_TRY(records);
    Result<ArchiveLayout> laid_out = archive.layout(repository);
    KIVO_TRY(laid_out);
    const ArchiveLayout& layout = *laid_out;
    // What a link there leads to holds no copies of ours, whatever it holds.
    if (is_link(layout.folder())) {
        return error(not_an_archive_folder_text(layout.folder()));
    }
    // A password given for an unencrypted repository is ignored, and the probe is then skipped.
    const std::optional<std::string> usable_password =
        repository.encrypt ? password : std::optional<std::string>();
    // Tried before the pool starts: a password that fails here ends the call with one error
    // instead of a problem per file.
    if (usable_password) {
        KIVO_TRY(
            probe_password(*records, layout, *usable_password, path_from_text(repository.path)));
    }

    VerifyOutcome outcome;
    outcome.file_count = records->size();
    outcome.depth =
        repository.encrypt && !usable_password ? VerifyDepth::presence_size : VerifyDepth::content;
    // Uses the same clamped sizes as the `file_done` calls below, so the progress adds up to this
    // total.
    for (const FileRecord& record : *records) {
        outcome.bytes_checked += static_cast<uint64_t>(std::max<int64_t>(record.file_size, 0));
    }

    const size_t workers = worker_count();
    std::vector<std::vector<char>> buffers(workers);
    // One slot per record lets workers write without a lock and keeps the problems in record
    // order, whichever worker finishes first.
    std::vector<std::optional<std::string>> problems(records->size());
    ProgressTracker tracker(progress, records->size(), outcome.bytes_checked);
    run_indexed(records->size(), workers, [&](size_t item, size_t worker) {
        const FileRecord& record = (*records)[item];
        problems[item] = check_copy(record, layout, usable_password, buffers[worker]);
        tracker.file_done(static_cast<uint64_t>(std::max<int64_t>(record.file_size, 0)));
        return true;
    });
    for (size_t item = 0; item < problems.size(); ++item) {
        if (problems[item]) {
            outcome.problems.push_back(std::move(*problems[item]));
            const FileRecord& record = (*records)[item];
            // A failed copy at the path's own place belongs to `failed_paths`, one stored
            // elsewhere to `failed_versions`. A record without a usable path goes into neither and
            // has only its problem line.
            const std::optional<fs::path> newest = layout.copy_path(record.relative_path);
            if (!newest) {
                continue;
            }
            (layout.stored_copy(record) == newest ? outcome.failed_paths : outcome.failed_versions)
                .push_back(record.relative_path);
        }
    }
    return outcome;
}

Result<VerifyOutcome> verify_sessions(const Repository& repository, const ArchiveFolder& archive,
                                      Catalog& catalog, const std::optional<std::string>& password,
                                      const ProgressSink& progress) {
    Result<std::vector<ArchiveSession>> sessions = list_archive_sessions(catalog, repository.id);
    KIVO_TRY(sessions);
    if (sessions->empty()) {
        return error("No archive history found for '" + repository.name + "'");
    }
    Result<ArchiveLayout> laid_out = archive.layout(repository);
    KIVO_TRY(laid_out);
    const ArchiveLayout& layout = *laid_out;

    // One record stands for each distinct copy: its stored copy and the bytes
    // named there. Records of one copy that disagree are checked each.
    VerifyOutcome outcome;
    std::vector<FileRecord> distinct;
    std::vector<std::vector<int64_t>> named_by;  // per distinct copy, newest session first
    std::map<std::tuple<std::string, std::string, int64_t>, size_t> index;
    // Newest first, so the record kept for a shared copy is from the newest session naming it, and
    // `named_by` lists ids in falling order.
    std::sort(sessions->begin(), sessions->end(),
              [](const ArchiveSession& a, const ArchiveSession& b) { return a.id > b.id; });
    for (const ArchiveSession& session : *sessions) {
        outcome.sessions.push_back(session.id);
        Result<std::vector<FileRecord>> records = list_file_records(catalog, session.id);
        KIVO_TRY(records);
        outcome.record_count += records->size();
        for (FileRecord& record : *records) {
            const std::optional<fs::path> copy = layout.stored_copy(record);
            // A record whose path could leave the folder stands alone.
            std::tuple<std::string, std::string, int64_t> key{
                copy ? path_to_text(*copy) : "\n" + record.relative_path, record.sha256_hash,
                record.file_size};
            // `distinct.size()` is the position the record takes if it is new; otherwise `at`
            // points to the earlier one. The key has copied its strings by now, so the record can
            // be moved below.
            auto [at, added] = index.emplace(std::move(key), distinct.size());
            if (added) {
                distinct.push_back(std::move(record));
                named_by.emplace_back();
            }
            named_by[at->second].push_back(session.id);
        }
    }
    const std::optional<std::string> usable_password =
        repository.encrypt ? password : std::optional<std::string>();
    if (usable_password) {
        KIVO_TRY(probe_password(distinct, layout, *usable_password));
    }
    // Three sessions that share the same 100 copies give a `record_count` of 300 but a
    // `file_count` of 100, and each copy is checked once.
    outcome.file_count = distinct.size();
    outcome.depth =
        repository.encrypt && !usable_password ? VerifyDepth::presence_size : VerifyDepth::content;
    for (const FileRecord& record : distinct) {
        outcome.bytes_checked += static_cast<uint64_t>(std::max<int64_t>(record.file_size, 0));
    }

    const size_t workers = worker_count();
    std::vector<std::vector<char>> buffers(workers);
    // Indexed like `distinct` and `named_by`, which is how a problem finds its sessions
    // afterwards.
    std::vector<std::optional<std::string>> problems(distinct.size());
    ProgressTracker tracker(progress, distinct.size(), outcome.bytes_checked);
    run_indexed(distinct.size(), workers, [&](size_t item, size_t worker) {
        const FileRecord& record = distinct[item];
        problems[item] = check_copy(record, layout, usable_password, buffers[worker]);
        tracker.file_done(static_cast<uint64_t>(std::max<int64_t>(record.file_size, 0)));
        return true;
    });
    for (size_t item = 0; item < problems.size(); ++item) {
        if (!problems[item]) {
            continue;
        }
        std::string ids;
        // Sessions 7, 6 and 5 give ` (sessions 7, 6, 5)` after the problem; a single one gives `
        // (session 7)`.
        for (int64_t id : named_by[item]) {
            ids += (ids.empty() ? "" : ", ") + std::to_string(id);
        }
        outcome.problems.push_back(*problems[item] +
                                   (named_by[item].size() == 1 ? " (session " : " (sessions ") +
                                   ids + ")");
        const FileRecord& record = distinct[item];
        const std::optional<fs::path> newest = layout.copy_path(record.relative_path);
        if (!newest) {
            continue;
        }
        // The same split as for one session. The reference picks the list, so the search for a
        // duplicate looks only there, and a path may stand in both lists.
        std::vector<std::string>& failed =
            layout.stored_copy(record) == newest ? outcome.failed_paths : outcome.failed_versions;
        // Two contents of one path may both fail; the path is named once.
        if (std::find(failed.begin(), failed.end(), record.relative_path) == failed.end()) {
            failed.push_back(record.relative_path);
        }
    }
    return outcome;
}

}  // namespace kivo
