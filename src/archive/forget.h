// Forgetting sessions of a snapshot repository by the keep rules: the plan
// (which sessions each rule keeps), then the sessions dropped from the catalog
// in one transaction, then the copies that no kept session names any more.
// Copies go only after the commit, and only those no kept session can need,
// so a stop at any point leaves every kept session restorable; what a stop
// leaves behind is only space, which the next forget takes back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "archive/archive_folder.h"
#include "archive/retention_policy.h"
#include "config/keep_rules.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

struct ForgetSession {
    ArchiveSession session;
    RetentionVerdict verdict;
};

// Every session of the repository, newest first, each with its verdict.
struct ForgetPlan {
    std::vector<ForgetSession> sessions;

    size_t dropped() const;
};

// The verdicts of the rules on the repository's sessions; reads only the
// sessions table. Errors: the catalog's.
Result<ForgetPlan> plan_forget(Catalog& catalog, const Repository& repository,
                               const KeepRules& rules);

// The wall-clock fields of a catalog timestamp ("2024-03-01T14:05:09+01:00"
// gives 2024-03-01 14h); none for a text of another form.
std::optional<WallTime> wall_time_of(std::string_view catalog_timestamp);

// Named points for tests, to stop the process where a kill could.
struct ForgetHooks {
    std::function<void()> before_commit;  // the paths whose copies go journaled
    std::function<void()> after_commit;   // sessions dropped, no copy touched
    std::function<void()> after_removal;  // after each copy deleted or replaced
};

struct ForgetResult {
    size_t dropped_sessions = 0;
    size_t removed_copies = 0;  // set-aside and newest copies deleted or replaced
    uint64_t freed_bytes = 0;   // their sizes on disk
};

// Drops the plan's dropped sessions in one transaction, then deletes the
// set-aside copies no kept session names and the newest copies of paths only
// dropped sessions named (journaled before the commit, so that after a stop
// the next run or forget deletes them), and where every content the kept
// sessions record for a path is set aside, puts the newest of them in place of
// the copy none of them names. What a stopped run left in doubt is undone as
// the next run would. Errors: the catalog's (then nothing changed); removals
// that fail are passed over (space, never a hole).
Result<ForgetResult> forget_sessions(const WritableArchive& archive, Catalog& catalog,
                                     const Repository& repository, const ForgetPlan& plan,
                                     const ForgetHooks& hooks = {});

}  // namespace kivo
