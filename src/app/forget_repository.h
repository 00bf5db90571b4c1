// Forgetting sessions by keep rules, from the command line and after a run:
// the plan alone (a dry run, which only reads the catalog), or the plan carried
// out under the archive folder's lock. A one-way repository keeps its newest
// session only already: nothing is planned or changed for it.
#pragma once

#include <optional>

#include "app/open_archive.h"
#include "archive/forget.h"
#include "config/keep_rules.h"

namespace kivo {

struct ForgetReport {
    bool one_way = false;  // nothing to forget: the repository keeps one session
    ForgetPlan plan;
    std::optional<ForgetResult> done;  // none for a dry run and a one-way repository
};

// What the rules would keep and drop. Errors: the catalog's.
Result<ForgetReport> plan_repository_forget(OpenArchive archive, const Repository& repository,
                                            const KeepRules& rules);

// The sessions the rules drop forgotten, then their copies. Errors: the
// catalog's (then nothing changed).
Result<ForgetReport> forget_repository(OpenArchive archive, const WritableArchive& writable,
                                       const Repository& repository, const KeepRules& rules,
                                       const ForgetHooks& hooks = {});

// The keep rules kivo.toml gives the repository of that name, if any.
std::optional<KeepRules> configured_keep(const AppConfig& config, std::string_view name);

}  // namespace kivo
