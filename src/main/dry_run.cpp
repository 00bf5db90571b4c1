#include "main/dry_run.h"

#include <cstdio>
#include <iostream>
#include <string>

#include "archive/backup_plan.h"
#include "main/commands.h"
#include "main/human_units.h"
#include "main/run_report.h"

namespace kivo {

namespace {

std::string plan_line(const char* state, uint64_t size, const std::string& path) {
    char text[64];
    std::snprintf(text, sizeof text, "  %-9s %10s  ", state, human_bytes(size).c_str());
    return text + path;
}

std::string total_line(const BackupPlan& plan) {
    return "  " + human_count(plan.files.size()) +
           " files: " + human_count(plan.count(PlannedState::new_file)) + " new, " +
           human_count(plan.count(PlannedState::changed)) + " changed, " +
           human_count(plan.count(PlannedState::unchanged)) + " unchanged, " +
           human_count(plan.removals.size()) + " to remove" +
           (plan.unreadable > 0 ? ", " + human_count(plan.unreadable) + " unreadable" : "") + "; " +
           human_bytes(plan.bytes_to_copy) + " to copy of " + human_bytes(plan.total_bytes);
}

}  // namespace

int print_dry_run(const std::vector<Repository>& targets, const AppConfig& config, Catalog& catalog,
                  bool allow_empty) {
    LineSink warn = run_warnings([](const std::string& line) {
        std::cout.flush();
        std::cerr << line << '\n';
    });
    bool some_failed = false;
    for (const Repository& target : targets) {
        std::cout << "Dry run for repository: " << target.name << " (" << target.path << ")\n";
        Repository repository = target;
        repository.keep_regenerable = keeps_regenerable(config, target.name);
        Result<BackupPlan> plan = plan_backup(repository, config.target_dir, config.global_exclude,
                                              catalog, warn, allow_empty);
        if (!plan) {
            std::cout.flush();
            std::cerr << "Error listing '" << target.name << "': " << plan.error() << '\n';
            some_failed = true;
        } else {
            for (const PlannedFile& file : plan->files) {
                std::cout << plan_line(planned_state_name(file.state), file.size,
                                       file.relative_path)
                          << '\n';
            }
            for (const PlannedRemoval& removal : plan->removals) {
                std::cout << plan_line("remove", removal.size, removal.relative_path) << '\n';
            }
            std::cout << total_line(*plan) << '\n';
        }
        std::cout << '\n';
    }
    return some_failed ? k_exit_some_repositories_failed : k_exit_success;
}

}  // namespace kivo
