/*
 * Works out what keep rules would drop from a repository and, on request, drops it. The forgetting
 * starts from the same planning function as the dry run, so both judge sessions alike. A one-way
 * repository leaves both early, with its flag set and an empty plan.
 */
#include "app/forget_repository.h"

namespace kivo {

Result<ForgetReport> plan_repository_forget(OpenArchive archive, const Repository& repository,
                                            const KeepRules& rules) {
    ForgetReport report;
    report.one_way = repository.one_way_sync;
    if (report.one_way) {
        return report;
    }
    KIVO_TRY_ASSIGN(report.plan, plan_forget(archive.catalog, repository, rules));
    return report;
}

Result<ForgetReport> forget_repository(OpenArchive archive, const WritableArchive& writable,
                                       const Repository& repository, const KeepRules& rules,
                                       const ForgetHooks& hooks) {
    KIVO_TRY_ASSIGN(ForgetReport report, plan_repository_forget(archive, repository, rules));
    if (report.one_way) {
        return report;
    }
    KIVO_TRY_ASSIGN(report.done,
                    forget_sessions(writable, archive.catalog, repository, report.plan, hooks));
    return report;
}

// The first entry with the name decides, and later ones are not looked at; a name without an entry
// gives nullopt.
std::optional<KeepRules> configured_keep(const AppConfig& config, std::string_view name) {
    for (const RepositoryConfig& entry : config.repositories) {
        if (entry.name == name) {
            return entry.keep;
        }
    }
    return std::nullopt;
}

}  // namespace kivo
