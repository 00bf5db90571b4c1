/*
 * Settles which two sessions are meant, then compares their catalog records in one pass, without
 * loading either session whole. The visitor holds back one record at a time until the next shows
 * whether its path has a partner. Pairs are judged by differs, lone records by settle_alone, and
 * both report through add_change.
 */
#include "app/compare_sessions.h"

#include <utility>

#include "app/session_choice.h"
#include "db/catalog_ops.h"

namespace kivo {

namespace {

// Records written before permission bits were kept name none: that is no change.
bool differs(const FileRecord& from, const FileRecord& to) {
    return from.sha256_hash != to.sha256_hash ||
           (from.permissions && to.permissions && *from.permissions != *to.permissions);
}

// Counts and appends together, so added + removed + changed equals changes.size().
void add_change(SessionComparison& comparison, PathChange change, std::string path) {
    switch (change) {
        case PathChange::added:
            ++comparison.added;
            break;
        case PathChange::removed:
            ++comparison.removed;
            break;
        case PathChange::changed:
            ++comparison.changed;
            break;
    }
    comparison.changes.push_back({change, std::move(path)});
}

}  // namespace

Result<SessionComparison> compare_sessions(OpenArchive archive, const Repository& repository,
                                           std::optional<int64_t> from_id,
                                           std::optional<int64_t> to_id) {
    Result<std::vector<ArchiveSession>> sessions =
        list_archive_sessions(archive.catalog, repository.id);
    KIVO_TRY(sessions);
    // Checked before the ids are looked at, so two given ids do not avoid it. It also keeps the
    // indexes 1 and 0 below in range.
    if (sessions->size() < 2) {
        return error(ErrorKind::not_found, "Repository '" + repository.name +
                                               "' has fewer than two sessions, so there is "
                                               "nothing to compare");
    }
    SessionComparison comparison;
    if (from_id) {
        KIVO_TRY_ASSIGN(comparison.from, chosen_session(archive, repository, from_id));
    } else {
        comparison.from = (*sessions)[1];
    }
    if (to_id) {
        KIVO_TRY_ASSIGN(comparison.to, chosen_session(archive, repository, to_id));
    } else {
        comparison.to = (*sessions)[0];
    }
    // Reached, for example, when from_id names the newest session and to_id is left out. The
    // result names both sessions and has no changes.
    if (comparison.from.id == comparison.to.id) {
        return comparison;
    }

    // Rows come in path order, the two records of one path side by side with
    // the lower session id first: a record waits until the next shows whether
    // its path is in both sessions.
    const int64_t from = comparison.from.id;
    std::optional<FileRecord> waiting;
    auto settle_alone = [&](FileRecord& record) {
        add_change(comparison, record.archive_id == from ? PathChange::removed : PathChange::added,
                   std::move(record.relative_path));
    };
    KIVO_TRY(visit_file_records_of_two_sessions(
        archive.catalog, from, comparison.to.id, [&](const FileRecord& record) {
            if (waiting && waiting->relative_path == record.relative_path) {
                // The waiting record has the lower session id, which need not be the from side:
                // comparing 9 with 5, the record of 5 waits. The side is therefore read from the
                // id, not from the order.
                const bool waiting_is_from = waiting->archive_id == from;
                if (differs(waiting_is_from ? *waiting : record,
                            waiting_is_from ? record : *waiting)) {
                    add_change(comparison, PathChange::changed, record.relative_path);
                }
                // The pair is settled; left in place, the record would be reported again as a lone
                // one when the next path comes.
                waiting.reset();
                return;
            }
            if (waiting) {
                settle_alone(*waiting);
            }
            waiting = record;
        }));
    // No later record comes to settle the last one, so a final path held by one session is still
    // waiting here.
    if (waiting) {
        settle_alone(*waiting);
    }
    return comparison;
}

}  // namespace kivo
